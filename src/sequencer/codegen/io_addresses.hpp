#pragma once

#include <cstdint>

namespace orvane::sequencer::io {

// The sequencer's I/O addresses: the value operand of "ld" and "st". What a store or load does
// inside the instrument is the instrument's business; these are the addresses the compiler
// emits. Every one lies below the user-register bound of the device constants, which the
// assembler enforces for stores.

// User register n is address n itself, for any n below the user-register bound.
inline constexpr std::int32_t USER_REGISTER_BASE = 0;
// Node-write command: code (ended by "trap"), node address, value words.
inline constexpr std::int32_t COMMAND_CODE = 16;
inline constexpr std::int32_t COMMAND_NODE_ADDRESS = 17;
inline constexpr std::int32_t COMMAND_VALUE0 = 18;
inline constexpr std::int32_t COMMAND_VALUE1 = 19;
inline constexpr std::int32_t COMMAND_VALUE_SINGLE = 20;
// Direct node writes: local address and value word of one-word (22, 23) and two-word (24, 25)
// nodes.
inline constexpr std::int32_t DIRECT_ADDRESS = 22;
inline constexpr std::int32_t DIRECT_VALUE0 = 23;
inline constexpr std::int32_t DIRECT_ADDRESS_WIDE = 24;
inline constexpr std::int32_t DIRECT_VALUE1 = 25;
// Cycle count of the wait on the wait trigger that follows (Ostrand core, switch statements).
inline constexpr std::int32_t WAIT_TRIGGER_CYCLES = 26;
// Store of R0: "now".
inline constexpr std::int32_t NOW = 28;
// Cycle count of "at", which then waits for the time trigger.
inline constexpr std::int32_t AT_CYCLES = 29;
// Cycle count of the delay standing in for a play without a waveform on this core.
inline constexpr std::int32_t DELAY_CYCLES = 30;
// DIO port: input (ld) and output (st).
inline constexpr std::int32_t DIO = 32;
// ID output.
inline constexpr std::int32_t ID = 33;
// Trigger input word (ld) and trigger output word (st).
inline constexpr std::int32_t TRIGGER = 34;
// Sweep counters 0 and 1.
inline constexpr std::int32_t SWEEP_COUNT0 = 35;
inline constexpr std::int32_t SWEEP_COUNT1 = 36;
// Store of R0 to 64 + i waits for trigger index i on the Pelmar core.
inline constexpr std::int32_t TRIGGER_INDEX_WAIT_BASE = 64;
// Synchronisation of Ostrand cores: handshake words and the program prologue.
inline constexpr std::int32_t OSTRAND_SYNC_MASTER = 68;
inline constexpr std::int32_t OSTRAND_SYNC_SLAVE = 69;
// Oscillator phase-reset strobe on ZIVID.
inline constexpr std::int32_t OSC_PHASE_RESET_STROBE = 95;
// Triggered DIO input word: Ostrand core, Pelmar core.
inline constexpr std::int32_t DIO_TRIGGERED_OSTRAND = 96;
inline constexpr std::int32_t DIO_TRIGGERED_PELMAR = 104;
// Quantum-analyzer result word.
inline constexpr std::int32_t QA_RESULT = 97;
// Map entry on KORAX: entry address (98) and entry value (99).
inline constexpr std::int32_t MAP_ENTRY_ADDRESS = 98;
inline constexpr std::int32_t MAP_ENTRY_VALUE = 99;
// Store of R0 resets the real-time logger's time stamp: ZIVID, then KORAX, TRVSG, VOVAV (SG).
inline constexpr std::int32_t RTLOGGER_RESET_ZIVID = 98;
inline constexpr std::int32_t RTLOGGER_RESET = 109;
// Event counter n is 100 + n.
inline constexpr std::int32_t COUNTER_BASE = 100;
// Cycle count of a timed wait on the Pelmar core.
inline constexpr std::int32_t WAIT_CYCLES = 105;
// Tsync data: TRVQA data word, decoder, register.
inline constexpr std::int32_t TSYNC_DATA = 106;
inline constexpr std::int32_t TSYNC_DATA_DECODER = 107;
inline constexpr std::int32_t TSYNC_DATA_REGISTER = 108;
// Store of R0: synchronisation step of several cores on KORAX.
inline constexpr std::int32_t PELMAR_SYNC = 110;
// The optional second argument of the feedback and table built-ins.
inline constexpr std::int32_t SECOND_ARGUMENT = 111;
// Sine generators 0 and 1: phase word and phase increment.
inline constexpr std::int32_t SINE_PHASE0 = 112;
inline constexpr std::int32_t SINE_PHASE1 = 113;
inline constexpr std::int32_t SINE_PHASE_INCREMENT0 = 114;
inline constexpr std::int32_t SINE_PHASE_INCREMENT1 = 115;
// Run-time pseudo-random generator: seed, range lower bound, number of values, next value.
inline constexpr std::int32_t PRNG_SEED = 116;
inline constexpr std::int32_t PRNG_LOWER = 117;
inline constexpr std::int32_t PRNG_COUNT = 118;
inline constexpr std::int32_t PRNG_VALUE = 119;
// Generator start word on TRVQA; oscillator phase-reset mask on TRVSG and VOVAV (SG).
inline constexpr std::int32_t QA_GENERATOR_START = 120;
inline constexpr std::int32_t OSC_PHASE_RESET_MASK = 120;
// Integration start word on TRVQA.
inline constexpr std::int32_t QA_INTEGRATION_START = 121;
// Oscillator phase reset: TRVQA, and TRVSG / VOVAV (SG) before the mask.
inline constexpr std::int32_t OSC_PHASE_RESET_QA = 122;
inline constexpr std::int32_t OSC_PHASE_RESET_SG = 123;
// Oscillator programming: select, sweep step, base frequency (low, high), frequency step (low,
// high).
inline constexpr std::int32_t OSC_SELECT = 140;
inline constexpr std::int32_t OSC_SWEEP_STEP = 141;
inline constexpr std::int32_t OSC_FREQ_LOW = 142;
inline constexpr std::int32_t OSC_FREQ_HIGH = 143;
inline constexpr std::int32_t OSC_FREQ_STEP_LOW = 144;
inline constexpr std::int32_t OSC_FREQ_STEP_HIGH = 145;
// Store of R0: the sequencer is ready to play (TRVSG, VOVAV (SG)).
inline constexpr std::int32_t AWG_READY = 146;
// Quantum-analyzer data on VOVAV (SG): raw and processed.
inline constexpr std::int32_t QA_DATA_RAW = 192;
inline constexpr std::int32_t QA_DATA_PROCESSED = 193;

}  // namespace orvane::sequencer::io
