#pragma once
// Runs a piece of the library in a forked child and captures what it shows:
// for code that ends the process (the diagnostic writer, the signal handler).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "runtool.hpp"

namespace testsupport {

// Runs body in a child process whose standard output and standard error are
// captured; a body that returns ends the child with status 0. The child is
// killed with SIGKILL after timeoutms.
runresult runinchild(const std::function<void()> &body, int timeoutms = 20000);

// Reads a file of which path names only the last component, the rest being
// reached through a chain of relative directory names (for paths longer than
// the system takes at once).
std::string readdeep(const std::string &root, const std::vector<std::string> &components,
                     const std::string &name);

// Directory components under root that make a directory path of exactly
// length characters (root included), each name shorter than 255 characters.
std::vector<std::string> deepcomponents(const std::string &root, std::size_t length);

// Makes the chain of directories under root; removes it again.
void makedeep(const std::string &root, const std::vector<std::string> &components);
void removedeep(const std::string &root, const std::vector<std::string> &components);

// Changes into root and then down the chain, one component at a time; false
// when a step fails.
bool chdirdeep(const std::string &root, const std::vector<std::string> &components);

}  // namespace testsupport
