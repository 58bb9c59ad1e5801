// The URL Standard's conformance data run through the parser:
// urltestdata.json case by case, toascii.json and IdnaTestV2.json through
// the full parser as "https://" + input + "/x". IDNA cases that differ only
// because ICU 72 predates the data's Unicode version are listed, each with
// its reason, in tests/data/url-idna-expected-failures.json.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/url/url.h"
#include "wpt_data.h"

namespace vemra::url {
namespace {

using nlohmann::json;
using testing::load_json;
using testing::wpt_url_dir;

// The objects of urltestdata.json, read once per process (every case is
// its own test process, so the cases are referred to by position and not
// copied).
const json& url_cases() {
  static const json cases = [] {
    json all = load_json(wpt_url_dir() / "urltestdata.json");
    json objects = json::array();
    for (json& item : all) {
      if (item.is_object()) objects.push_back(std::move(item));  // strings are comments
    }
    return objects;
  }();
  return cases;
}

// Compares the parse of one case with its expectation; returns what
// differs, or nothing when the case passes.
std::optional<std::string> check_url_case(const json& test_case) {
  const std::string input = test_case.at("input").get<std::string>();
  std::optional<Url> base;
  if (test_case.at("base").is_string()) {
    auto parsed_base = parse(test_case.at("base").get<std::string>());
    if (!parsed_base) return "the base failed to parse: " + parsed_base.error();
    base = std::move(*parsed_base);
  }
  const auto result = parse(input, base ? &*base : nullptr);
  if (test_case.value("failure", false)) {
    if (result) return "expected failure, got " + result->href();
    return std::nullopt;
  }
  if (!result) return "expected success, failed: " + result.error();
  const std::pair<const char*, std::string> actual[] = {
      {"href", result->href()},         {"protocol", result->protocol()}, {"username", result->username()},
      {"password", result->password()}, {"host", result->host()},         {"hostname", result->hostname()},
      {"port", result->port()},         {"pathname", result->pathname()}, {"search", result->search()},
      {"hash", result->hash()},         {"origin", result->origin()},
  };
  std::string differences;
  for (const auto& [name, value] : actual) {
    if (!test_case.contains(name)) continue;  // origin is given for some cases only
    const std::string expected = test_case.at(name).get<std::string>();
    if (value != expected) {
      differences += std::string(name) + ": expected \"" + expected + "\", got \"" + value + "\"; ";
    }
  }
  if (differences.empty()) return std::nullopt;
  return differences;
}

class UrlTestData : public ::testing::TestWithParam<std::size_t> {};

TEST_P(UrlTestData, ParsesAsTheStandardSays) {
  const json& test_case = url_cases().at(GetParam());
  const auto mismatch = check_url_case(test_case);
  EXPECT_FALSE(mismatch.has_value()) << test_case.dump() << "\n" << mismatch.value_or("");
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::Range<std::size_t>(0, url_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& test_case) {
                           char name[32];
                           std::snprintf(name, sizeof name, "case%04zu", test_case.param + 1);
                           return std::string(name);
                         });

TEST(UrlConformance, EveryUrlTestDataCasePasses) {
  const json& cases = url_cases();
  std::size_t passed = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto mismatch = check_url_case(cases[i]);
    if (!mismatch) {
      ++passed;
    } else {
      ADD_FAILURE() << "case " << i + 1 << ": " << cases[i].dump() << "\n" << *mismatch;
    }
  }
  std::printf("[conformance] urltestdata.json: %zu of %zu cases pass\n", passed, cases.size());
  EXPECT_EQ(cases.size(), 891u);
  EXPECT_EQ(passed, cases.size());
}

// input -> reason, for one data file.
std::map<std::string, std::string> expected_idna_failures(const std::string& file) {
  const json list = load_json(std::filesystem::path(VEMRA_TEST_DATA_DIR) / "url-idna-expected-failures.json");
  std::map<std::string, std::string> failures;
  for (const json& entry : list.at("cases")) {
    if (entry.at("file").get<std::string>() != file) continue;
    failures[entry.at("input").get<std::string>()] = entry.at("reason").get<std::string>();
  }
  return failures;
}

// ":", "/", "?", "#" and "\\" would end the host early; the Standard's
// harness writes them percent-encoded.
std::string encode_host_ending_code_points(const std::string& input) {
  std::string out;
  for (char ch : input) {
    switch (ch) {
      case ':':
        out += "%3A";
        break;
      case '/':
        out += "%2F";
        break;
      case '?':
        out += "%3F";
        break;
      case '#':
        out += "%23";
        break;
      case '\\':
        out += "%5C";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

std::optional<std::string> check_host_case(const json& test_case) {
  const std::string input = test_case.at("input").get<std::string>();
  const auto result = parse("https://" + encode_host_ending_code_points(input) + "/x");
  if (test_case.at("output").is_null()) {
    if (result) return "expected failure, got host \"" + result->host() + "\"";
    return std::nullopt;
  }
  const std::string output = test_case.at("output").get<std::string>();
  if (!result) return "expected \"" + output + "\", failed: " + result.error();
  if (result->host() != output || result->hostname() != output || result->pathname() != "/x" ||
      result->href() != "https://" + output + "/x") {
    return "expected \"" + output + "\", got href \"" + result->href() + "\"";
  }
  return std::nullopt;
}

void run_host_cases(const std::string& file) {
  const auto expected_failures = expected_idna_failures(file);
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed_as_listed = 0;
  for (const json& test_case : load_json(wpt_url_dir() / file)) {
    if (!test_case.is_object()) continue;
    const std::string input = test_case.at("input").get<std::string>();
    // "https:///x" has the host "x": an empty input cannot be tested this way.
    if (input.empty()) continue;
    ++total;
    const auto mismatch = check_host_case(test_case);
    const auto listed = expected_failures.find(input);
    if (!mismatch) {
      ++passed;
      EXPECT_EQ(listed, expected_failures.end())
          << file << ": listed as an expected failure but passes: " << test_case.dump();
    } else if (listed != expected_failures.end()) {
      ++failed_as_listed;
    } else {
      ADD_FAILURE() << file << ": " << test_case.dump() << "\n" << *mismatch;
    }
  }
  std::printf("[conformance] %s: %zu of %zu cases pass, %zu listed failures (ICU 72's Unicode)\n", file.c_str(), passed,
              total, failed_as_listed);
  EXPECT_GT(total, 0u);
  EXPECT_EQ(passed + failed_as_listed, total);
}

TEST(UrlConformance, ToAsciiCasesThroughTheParser) { run_host_cases("toascii.json"); }

TEST(UrlConformance, IdnaTestV2CasesThroughTheParser) { run_host_cases("IdnaTestV2.json"); }

}  // namespace
}  // namespace vemra::url
