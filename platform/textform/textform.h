// The text form of component streams and the conversions to and from the
// binary form.
//
// Text written: lines end with CR LF; two blanks per nesting level. An object
// is "object Name: Class" ("inherited", "inline"; just the class without a
// name; " [n]" for a child position), its properties one level deeper as
// "Name = value", its children, then "end". Values: integers in decimal;
// floats as FloatToStr with '.', extended values over their whole range (an
// integral extended value has no point and reads back as an integer), singles
// with suffix 's', dates 'd', currencies
// as their scaled integer with 'c'; strings as quoted runs of characters from
// 0x20 with '' for a quote and #n for other bytes (wide strings: #n for every
// character above 127), a value over 64 characters starting on a new line one
// level deeper and cut every 64 characters with " +"; identifiers bare; sets
// "[a, b]"; lists "(" with each item on its own line one level deeper and ")"
// after the last; collections "<", per item "item" (" [n]" with an order
// index), its properties two levels deeper and "end", and ">" after the last;
// binary data "{hex}" inline under 32 bytes, otherwise 32 bytes a line one
// level deeper.
//
// Text read: the same, with LF or CR LF line ends, keywords in any case,
// strings as vaString/vaLString (vaWString when a #n above 127 occurs),
// integers in their shortest form, floats read as extended values (so every
// float text written reads back) and stored without suffix as vaExtended; a
// single or date beyond its type's range is an invalid number. Set elements
// are identifiers or integers (stored in decimal, as the writer stores the
// elements of integer sets).
//
// Both directions refuse nesting deeper than MaxNestingDepth (filer.h).
//
// Both conversions use '.' as the decimal separator whatever the settings.
#pragma once

#include "platform/streams/stream.h"

namespace vcl {

enum TStreamOriginalFormat : uint8_t { sofUnknown, sofBinary, sofText };

// Binary when the stream starts with "TPF0" or the byte 0xFF (a resource
// header); text when it starts with o, O, i, I, a blank, CR, VT or TAB;
// otherwise unknown. The position is restored.
TStreamOriginalFormat TestStreamFormat(TStream* stream);

// From the input's position. Bad binary input (and too deep nesting) raises
// EReadError; NaN and infinite floats, which the text form cannot hold, raise
// EWriteError.
void ObjectBinaryToText(TStream* input, TStream* output);
// Syntax errors (and too deep nesting) raise EParserError with the line
// number.
void ObjectTextToBinary(TStream* input, TStream* output);

}  // namespace vcl
