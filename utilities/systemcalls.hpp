#pragma once
// The tool's two transfers, with one policy for an interrupted or a full
// descriptor: a call interrupted by a signal is made again, and a
// non-blocking descriptor that has no room is waited for, as a blocking one
// would be.
#include <cstddef>
#include <sys/types.h>

namespace cellreport {

// Writes all of text[0..length) to descriptor; false, with errno set, at the
// first refusal.
bool writeall(int descriptor, const char *text, std::size_t length);

// One read of at most length bytes; as read(2) returns it, less the
// interruptions.
ssize_t readsome(int descriptor, char *buffer, std::size_t length);

}  // namespace cellreport
