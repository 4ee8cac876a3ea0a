/*
 * The paths come from CELLREPORT_CORPUS and CELLREPORT_EXAMPLES, fixed at compile time; a script
 * is its first line, a line feed and the shared tail.
 */
#include "inputs.hpp"

#include <filesystem>

#include "tempdir.hpp"

namespace testsupport {

std::filesystem::path corpusdir() { return CELLREPORT_CORPUS; }

std::string scriptwith(std::string_view line1) { return std::string(line1) + "\n" + std::string(scripttail); }

std::string graphitecontcar() { return readfile(std::filesystem::path(CELLREPORT_EXAMPLES) / "CONTCAR"); }

std::string triclinicscript() { return scriptwith(triclinicline); }

}  // namespace testsupport
