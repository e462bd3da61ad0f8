// The process result code of the batch program, returned as its exit status.
//
// A step that detects an error assigns its own code (overwriting an earlier
// one) immediately before it raises; catch-all handlers assign theirs only
// while the code is still 0. The query macros and the record filter use 500,
// the date periods 300.
#pragma once

extern int RetCode;

inline constexpr int RetCodeDatePeriod = 300;
inline constexpr int RetCodeQuery = 500;
