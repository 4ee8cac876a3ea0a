#pragma once
// The error numbers of every failure the tool can meet, named once. The
// message table holds their levels and texts; callers and tests use the names.
#include <cstdint>

namespace cellreport::errornumber {

// Failures of the file operations: all severe.
inline constexpr std::int32_t permissiondenied = 9;
inline constexpr std::int32_t endoffile = 24;
inline constexpr std::int32_t closefailure = 28;
inline constexpr std::int32_t filenotfound = 29;
inline constexpr std::int32_t openfailure = 30;
inline constexpr std::int32_t writefailure = 38;
inline constexpr std::int32_t readfailure = 39;
inline constexpr std::int32_t novirtualmemory = 41;
inline constexpr std::int32_t nosuchdevice = 42;
inline constexpr std::int32_t filenamespecification = 43;
inline constexpr std::int32_t writetoreadonly = 47;
inline constexpr std::int32_t syntaxerror = 59;
inline constexpr std::int32_t conversionerror = 64;
inline constexpr std::int32_t nofilebuffer = 98;
inline constexpr std::int32_t cannotstat = 108;
inline constexpr std::int32_t toomanyopenfiles = 603;

// Fatal signals.
inline constexpr std::int32_t floatinvalid = 65;
inline constexpr std::int32_t interrupted = 69;
inline constexpr std::int32_t integeroverflow = 70;
inline constexpr std::int32_t integerdividebyzero = 71;
inline constexpr std::int32_t floatoverflow = 72;
inline constexpr std::int32_t floatdividebyzero = 73;
inline constexpr std::int32_t floatunderflow = 74;
inline constexpr std::int32_t floatingpoint = 75;
inline constexpr std::int32_t aborttrap = 76;
inline constexpr std::int32_t killed = 78;
inline constexpr std::int32_t quit = 79;
inline constexpr std::int32_t boundstrap = 138;
inline constexpr std::int32_t floatinexact = 140;
inline constexpr std::int32_t arraybounds = 154;
inline constexpr std::int32_t illegalinstruction = 168;
inline constexpr std::int32_t segmentationfault = 174;

}  // namespace cellreport::errornumber
