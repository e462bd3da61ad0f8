// The process result code of the batch program, returned as its exit status.
//
// A step that detects an error assigns its own code (overwriting an earlier
// one) immediately before it raises; catch-all handlers assign theirs only
// while no failure was reported: while the code is 0, or the 200 of a cube
// that was skipped for lack of rows, since a lost cube outranks an empty
// one. A skipped cube sets 200 only while the code is 0. The query macros
// and the record filter use 500, the date periods 300.
#pragma once

extern int RetCode;

inline constexpr int RetCodeNoData = 200;
inline constexpr int RetCodeDatePeriod = 300;
inline constexpr int RetCodeQuery = 500;

// A catch-all handler's default: replaces 0 and a skipped cube's 200, never
// a failure's code (a 200 with which a step raised included).
void SetDefaultRetCode(int code);

// A cube skipped for lack of rows, the run going on: 200 unless a code was
// set before.
void SetSkippedRetCode();
