// The W3C XML conformance suite's catalogues: the master catalogue xmlconf.xml names the
// per-folder catalogues as external entities, and each of those lists TEST elements.
// Test files are resolved against the folder of the catalogue that lists them (the XML
// Base rule for external entities; the master's own xml:base for one group is wrong).
#pragma once

#include <string>
#include <vector>

#include "platform/exception.h"

namespace tolvane::conformance {

struct TestCase {
  std::string id;
  std::string type;            // valid, invalid, not-wf, error
  std::string entities;        // none (also when absent), parameter, general, both
  std::string uri;             // the test file, relative to the suite folder
  std::string output;          // its canonical form, relative to the suite folder; may be empty
  std::string version;         // VERSION: empty, 1.0 or 1.1
  std::string edition;         // EDITION: empty or a list of edition numbers
  std::string recommendation;  // RECOMMENDATION: empty means XML1.0
  std::string catalogue;       // the catalogue that lists it, relative to the suite folder
};

// A catalogue that cannot be read or makes no sense.
TOLVANE_EXCEPTION(CatalogueError, platform::Exception);

// The catalogues that the master catalogue's text pulls in, in the order of their
// references, as paths relative to the suite folder.
std::vector<std::string> ReadMasterCatalogue(const std::string& master_text);

// The TEST entries of one catalogue; catalogue_path is relative to the suite folder and
// its folder is the base of the entries' URI and OUTPUT.
std::vector<TestCase> ReadCatalogue(const std::string& catalogue_text,
                                    const std::string& catalogue_path);

// Every test of the suite unpacked in suite_folder (the folder holding xmlconf.xml).
std::vector<TestCase> ReadSuite(const std::string& suite_folder);

// Why a test is not run against these readers, or the empty string when it is run. The
// readers are non-validating XML 1.0 (fifth edition) readers without namespace processing
// that read no external entities: tests of external or parameter entities, of XML 1.1,
// of namespaces and of earlier editions only are left out.
std::string ExclusionReason(const TestCase& test);

// "a/b/../c/./d" -> "a/c/d"; leading ".." parts stay.
std::string NormalizePath(const std::string& path);

}  // namespace tolvane::conformance
