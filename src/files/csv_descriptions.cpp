#include "files/csv_lines.hpp"

namespace orvane::csv_descriptions {
namespace {

constexpr CsvColumn kChunk{"col1", "chunk", "uint64", "-"};
constexpr CsvColumn kTimestamp{"col2", "timestamp", "uint64", "ts"};

constexpr CsvColumn kAsyncReply[] = {kChunk,
                                     kTimestamp,
                                     {"col3", "sampletimestamp", "uint64", "samplets"},
                                     {"col4", "command", "uint32", "command"},
                                     {"col5", "resultcode", "uint32", "resultcode"},
                                     {"col6", "tag", "uint32", "tag"}};
constexpr CsvColumn kAuxIn[] = {kChunk,
                                kTimestamp,
                                {"col3", "aux input 1", "double", "ch0"},
                                {"col4", "aux input 2", "double", "ch1"}};
constexpr CsvColumn kComplex[] = {
    kChunk, kTimestamp, {"col3", "double", "double", "-"}, {"col4", "double", "double", "-"}};
constexpr CsvColumn kCounter[] = {kChunk,
                                  kTimestamp,
                                  {"col3", "counter", "int32", "counter"},
                                  {"col4", "trigger", "uint32", "trigger"}};
constexpr CsvColumn kDemod[] = {kChunk,
                                kTimestamp,
                                {"col3", "in-phase value", "double", "x"},
                                {"col4", "out-of-phase value", "double", "y"},
                                {"col5", "frequency", "double", "freq"},
                                {"col6", "oscillator phase", "double", "phase"},
                                {"col7", "digital", "uint32", "bits"},
                                {"col8", "trigger", "uint32", "trigger"},
                                {"col9", "aux input 1", "double", "auxin0"},
                                {"col10", "aux input 2", "double", "auxin1"}};
constexpr CsvColumn kDio[] = {kChunk, kTimestamp, {"col3", "value", "uint32", "bits"}};
constexpr CsvColumn kDouble[] = {kChunk, kTimestamp, {"col3", "double", "double", "-"}};
constexpr CsvColumn kImpedance[] = {kChunk,
                                    kTimestamp,
                                    {"col3", "in-phase value", "double", "realz"},
                                    {"col4", "out-of-phase value", "double", "imagz"},
                                    {"col5", "frequency", "double", "freq"},
                                    {"col6", "oscillator phase", "double", "phase"},
                                    {"col7", "flags", "uint32", "flags"},
                                    {"col8", "trigger", "uint32", "trigger"},
                                    {"col9", "parameter 1", "double", "param0"},
                                    {"col10", "parameter 2", "double", "param1"},
                                    {"col11", "drive", "double", "drive"},
                                    {"col12", "bias", "double", "bias"}};
constexpr CsvColumn kInteger[] = {kChunk, kTimestamp, {"col3", "value", "int64", "-"}};
constexpr CsvColumn kString[] = {kChunk, kTimestamp, {"col3", "string", "string", "-"}};
constexpr CsvColumn kTreeChange[] = {kChunk,
                                     kTimestamp,
                                     {"col3", "action", "uint32", "action"},
                                     {"col4", "name", "string", "name"}};
constexpr CsvColumn kTrigger[] = {kChunk,
                                  kTimestamp,
                                  {"col3", "sample tick", "uint64", "tick"},
                                  {"col4", "trigger", "uint32", "trigger"},
                                  {"col5", "missed triggers", "uint32", "missedtriggers"},
                                  {"col6", "awg trigger", "uint32", "awgtrigger"},
                                  {"col7", "dio", "uint32", "dio"},
                                  {"col8", "sequence index", "uint32", "sequenceindex"}};
constexpr CsvColumn kPlainString[] = {kChunk, {"col2", "string", "string", "-"}};
constexpr CsvColumn kPlainUint64[] = {kChunk, {"col2", "value", "uint64", "-"}};
constexpr CsvColumn kScopeTimestamped[] = {
    kChunk,
    {"col2", "timestamp", "uint64", "timestamp"},
    {"col3", "trigger timestamp", "uint64", "triggertimestamp"},
    {"col4", "time difference between samples", "double", "dt"},
    {"col5", "channel 0 enable", "uint8", "channelenable_0"},
    {"col6", "channel 1 enable", "uint8", "channelenable_1"},
    {"col7", "channel 2 enable", "uint8", "channelenable_2"},
    {"col8", "channel 3 enable", "uint8", "channelenable_3"},
    {"col9", "channel 0 input", "uint8", "channelinput_0"},
    {"col10", "channel 1 input", "uint8", "channelinput_1"},
    {"col11", "channel 2 input", "uint8", "channelinput_2"},
    {"col12", "channel 3 input", "uint8", "channelinput_3"},
    {"col13", "trigger enable", "uint8", "triggerenable"},
    {"col14", "trigger input", "uint8", "triggerinput"},
    {"col15", "channel 0 BW limit", "uint8", "channelbwlimit_0"},
    {"col16", "channel 1 BW limit", "uint8", "channelbwlimit_1"},
    {"col17", "channel 2 BW limit", "uint8", "channelbwlimit_2"},
    {"col18", "channel 3 BW limit", "uint8", "channelbwlimit_3"},
    {"col19", "channel 0 math", "uint8", "channelmath_0"},
    {"col20", "channel 1 math", "uint8", "channelmath_1"},
    {"col21", "channel 2 math", "uint8", "channelmath_2"},
    {"col22", "channel 3 math", "uint8", "channelmath_3"},
    {"col23", "channel 0 scaling", "float", "channelscaling_0"},
    {"col24", "channel 1 scaling", "float", "channelscaling_1"},
    {"col25", "channel 2 scaling", "float", "channelscaling_2"},
    {"col26", "channel 3 scaling", "float", "channelscaling_3"},
    {"col27", "channel 0 offset", "double", "channeloffset_0"},
    {"col28", "channel 1 offset", "double", "channeloffset_1"},
    {"col29", "channel 2 offset", "double", "channeloffset_2"},
    {"col30", "channel 3 offset", "double", "channeloffset_3"},
    {"col31", "sequence number", "uint32", "sequencenumber"},
    {"col32", "segment number", "uint32", "segmentnumber"},
    {"col33", "total segments", "uint32", "totalsegments"},
    {"col34", "block number", "uint32", "blocknumber"},
    {"col35", "total samples", "uint64", "totalsamples"},
    {"col36", "data transfer mode", "uint8", "datatransfermode"},
    {"col37", "block marker", "uint8", "blockmarker"},
    {"col38", "flags", "uint8", "flags"},
    {"col39", "sample format", "uint8", "sampleformat"},
    {"col40", "sample count", "uint32", "samplecount"},
    {"col41-n", "scope wave data", "int16/int32/float", "wave"}};
constexpr CsvColumn kScope[] = {kChunk,
                                kTimestamp,
                                {"col3", "time difference between samples", "double", "dt"},
                                {"col4", "scope channel of the represented data", "uint32", "scopechannel"},
                                {"col5", "trigger channel of the represented data", "uint32", "triggerchannel"},
                                {"col6", "bandwidth limit flag", "uint32", "bwlimit"},
                                {"col7", "sample count", "uint32", "samplecount"},
                                {"col8-n", "scope wave data", "int16", "wave"}};

}  // namespace

const CsvNodeDescription asyncReply{"CoreAsyncReply", kAsyncReply};
const CsvNodeDescription auxIn{"vqAuxInSample", kAuxIn};
const CsvNodeDescription complex{"vqData CoreComplex", kComplex};
const CsvNodeDescription counter{"counter sample", kCounter};
const CsvNodeDescription demod{"demod sample", kDemod};
const CsvNodeDescription dio{"vqDio sample", kDio};
const CsvNodeDescription doubleValue{"vqData CoreDouble", kDouble};
const CsvNodeDescription impedance{"impedance sample", kImpedance};
const CsvNodeDescription integer{"vqData CoreInteger", kInteger};
const CsvNodeDescription string{"vqData CoreString", kString};
const CsvNodeDescription treeChange{"CoreTreeChange", kTreeChange};
const CsvNodeDescription trigger{"trigger sample", kTrigger};
const CsvNodeDescription plainString{"vqData string", kPlainString};
const CsvNodeDescription plainUint64{"vqData uint64_t", kPlainUint64};
const CsvNodeDescription scopeTimestamped{"vqScopeWave", kScopeTimestamped};
const CsvNodeDescription scope{"vqScopeWave", kScope};

}  // namespace orvane::csv_descriptions
