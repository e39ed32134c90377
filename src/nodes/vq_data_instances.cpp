#include "nodes/vq_data_impl.hpp"

namespace orvane {

template class vqData<CoreDouble>;
template class vqData<CoreInteger>;
template class vqData<CoreComplex>;
template class vqData<CoreDemodSample>;
template class vqData<CoreImpedanceSample>;
template class vqData<CoreAuxInSample>;
template class vqData<CoreDioSample>;
template class vqData<CoreCounterSample>;
template class vqData<CoreTriggerSample>;
template class vqData<CoreAsyncReply>;
template class vqData<CoreTreeChange>;
template class vqData<CoreString>;
template class vqData<std::string>;
template class vqData<CoreScopeWave>;
template class vqData<CorePwaWave>;
template class vqData<CoreVectorData>;
template class vqData<TrvDemodulatorVectorData>;
template class vqData<TrvScopeVectorData>;
template class vqData<TrvResultLoggerVectorData>;
template class vqData<TrvWaveformVectorData>;
template class vqData<CoreAdvisorWave>;
template class vqData<CoreSpectrumWave>;
template class vqData<CoreSweeperWave>;

}  // namespace orvane
