#pragma once

// The PLL advisor's gain search: from a target bandwidth and the demodulator filter order it
// chooses the demodulator bandwidth, the loop rate and the proportional and integral gains.

#include <cstdint>

namespace orvane::pll {

// What the search reads and writes of the advisor: the inputs of a search and its results,
// gains in the advisor's internal units.
struct PllSearchState {
  double targetBandwidth = 10000.0;  // Hz, read
  std::int64_t order = 1;            // read; 1 after an order outside 1..8
  double demodBandwidth = 20000.0;   // Hz, written
  double kp = 1.0;                   // written when a gain crossover is found
  double ki = 0.0;                   // written when an integral gain is chosen
  double kd = 0.0;                   // always 0 after a search
  std::uint32_t rateIndex = 0;       // written
  double rate = 0.0;                 // Hz, kBaseLoopRate / 2^rateIndex, written
};

// One search on `state` (see the PLL advisor for how its results are published). It logs its
// steps at debug severity ("Kp search: ", "Idx search: ", "Start Ki loop ", "Correcting the
// winning Ki by %0.4f on %d", "End of loops, Kp ") and an illegal order at warning severity.
//
// A caller must know: the search never throws for bad input. Without a phase crossover on
// its grid (a target bandwidth of 0 or below, say), or with too few grid points below half the
// loop rate, it ends with the gains held before it; the bandwidth, rate and kd = 0 are set in
// every case.
void searchGains(PllSearchState& state);

// The demodulator bandwidth (Hz, before the 2 % margin) that the table of `order` gives for
// a target bandwidth; an order outside 1..8 uses the table of order 1.
double demodBandwidthForTarget(std::int64_t order, double targetBandwidth);

}  // namespace orvane::pll
