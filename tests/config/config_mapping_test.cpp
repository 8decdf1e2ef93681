// Reading configuration files through the store: typing of values, conversion onto the record,
// letter case of keys, flat and nested key paths, and the texts of every failure.
#include <gtest/gtest.h>

#include <string>

#include "config/config_store.h"
#include "support/temp_dir.h"

namespace zovi::config {
namespace {

// The record on one line, so that a table can name the whole expected outcome.
std::string dump(const Configuration& c) {
  return "tls=" + std::to_string(c.Global.InsecureTls) + " test=" + std::to_string(c.Global.TestConnection) +
         " level=" + c.Global.LogLevel + " nolog=" + std::to_string(c.Global.NoLogFiles) +
         " ip=" + c.HamlibProxyServer.IpAddress + " port=" + std::to_string(c.HamlibProxyServer.Port) +
         " url=" + c.HamlibProxyServer.TargetUrl;
}

// The record starts with a log level and a port of its own, so that "left alone" shows.
constexpr const char* kUntouched = "tls=0 test=0 level=keep nolog=0 ip= port=7 url=";

struct Outcome {
  std::string record;
  std::string error;  // empty: success
};

Outcome readYaml(const std::string& yaml, const std::string& fileName = "config.yaml") {
  testing::TempDir dir;
  auto store = NewConfigurationStore(CreateApplicationBuildInfo(), dir.write(fileName, yaml));
  store->GetConfiguration().Global.LogLevel = "keep";
  store->GetConfiguration().HamlibProxyServer.Port = 7;
  Status err = store->ReadConfiguration();
  return {dump(store->GetConfiguration()), err ? err->message : ""};
}

struct Case {
  const char* name;
  const char* yaml;
  const char* record;
  const char* error = "";
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = readYaml(c.yaml);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.record, c.record);
  }
}

// The frame of a single mapping error. (A function rather than a literal plus concatenation:
// GCC 12 warns falsely about std::string(literal) + literal.)
std::string mapError(std::string_view line) {
  std::string text = "error mapping configuration file entries: 1 error(s) decoding:\n\n* ";
  text.append(line);
  return text;
}

TEST(ConfigMapping, ExampleFileSetsEveryNamedField) {
  Outcome got = readYaml(
      "global:\n"
      "  logLevel: debug\n"
      "  noLogFiles: true\n"
      "hamlibProxyServer:\n"
      "  ipAddress: 127.0.0.1\n"
      "  port: 4000\n"
      "  targetUrl: wss://radio.example:8443/rig?a=1\n");
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.record,
            "tls=0 test=0 level=debug nolog=1 ip=127.0.0.1 port=4000 url=wss://radio.example:8443/rig?a=1");
}

// The log level takes any scalar as text, which shows how each plain scalar was typed.
TEST(ConfigMapping, PlainScalarsAreTypedQuotedOnesStayText) {
  auto level = [](const char* value) {
    return std::string("tls=0 test=0 level=") + value + " nolog=0 ip= port=7 url=";
  };
  const std::string date = "'Global.LogLevel' expected type 'string', got unconvertible type 'timestamp'";
  struct Row {
    const char* written;
    std::string record;
    std::string error = "";
  };
  const Row rows[] = {
      {"off", level("0")},
      {"Yes", level("1")},
      {"n", level("0")},
      {"\"yes\"", level("yes")},
      {"'off'", level("off")},
      {"0x1F", level("31")},
      {"0o17", level("15")},
      {"017", level("15")},
      {"0b101", level("5")},
      {"1_000", level("1000")},
      {"-12", level("-12")},
      {"+7", level("7")},
      {"-0", level("0")},
      {"019", level("019")},  // not octal, and without a fraction not a float
      {"1.5", level("1.5")},
      {"1e3", level("1000")},
      {".5", level("0.5")},
      {"-1_000.25", level("-1000.25")},
      {"-.inf", level("-Inf")},
      {"127.0.0.1", level("127.0.0.1")},
      {"12:30", level("12:30")},
      {"99999999999999999999", level("99999999999999999999")},  // too large to be a number
      {"!!str 12", level("12")},
      {"!local 0x10", level("0x10")},
      {"!!float 3", level("3")},
      {"|\n    block\n", level("block\n")},
      {"~", kUntouched},
      {"null", kUntouched},
      {"", kUntouched},
      {"{}", kUntouched},
      {"2024-01-02", kUntouched, date},
      {"2001-12-14t21:59:43.10-05:00", kUntouched, date},
      {"2001-12-14 21:59:43.10 Z", kUntouched, date},
      {"2024-1-2", level("2024-1-2")},      // a date alone needs two-digit month and day
      {"2024-02-30", level("2024-02-30")},  // no such day
      {"[]", kUntouched, "'Global.LogLevel' expected type 'string', got unconvertible type 'list'"},
      {"{a: 1}", kUntouched, "'Global.LogLevel' expected type 'string', got unconvertible type 'map'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    Outcome got = readYaml(std::string("global:\n  logLevel: ") + row.written + "\n");
    EXPECT_EQ(got.error, row.error.empty() ? "" : mapError(row.error));
    EXPECT_EQ(got.record, row.record);
  }
}

TEST(ConfigMapping, BooleanFieldConversions) {
  const std::string bad = mapError("cannot parse 'Global.InsecureTls' as bool: ");
  runCases({
      {"yes", "global: {insecureTls: yes}", "tls=1 test=0 level=keep nolog=0 ip= port=7 url="},
      {"one", "global: {testConnection: 1}", "tls=0 test=1 level=keep nolog=0 ip= port=7 url="},
      {"zero", "global: {testConnection: 0, insecureTls: 0.0}", kUntouched},
      {"float", "global: {noLogFiles: -2.5}", "tls=0 test=0 level=keep nolog=1 ip= port=7 url="},
      {"empty text", "global: {testConnection: ''}", kUntouched},
      {"text T", "global: {insecureTls: 'T'}", "tls=1 test=0 level=keep nolog=0 ip= port=7 url="},
      {"text False", "global: {insecureTls: 'False'}", kUntouched},
      {"date", "global: {noLogFiles: 2024-05-06}", kUntouched,
       "error mapping configuration file entries: 1 error(s) decoding:\n\n"
       "* 'Global.NoLogFiles' expected type 'bool', got unconvertible type 'timestamp'"},
  });
  // The quoted word is refused; a text with quotes and a line feed stays on one line.
  EXPECT_EQ(readYaml("global: {insecureTls: \"yes\"}").error, bad + "parsing \"yes\": invalid syntax");
  EXPECT_EQ(readYaml("global: {insecureTls: \"a\\\"b\\nc\"}").error,
            bad + "parsing \"a\\\"b\\nc\": invalid syntax");
}

TEST(ConfigMapping, PortConversions) {
  auto port = [](const char* value) {
    return std::string("tls=0 test=0 level=keep nolog=0 ip= port=") + value + " url=";
  };
  auto oneError = [](const std::string& line) { return mapError(line); };
  const std::string bad = "cannot parse 'HamlibProxyServer.Port' as uint: parsing ";
  const std::string range = "'HamlibProxyServer.Port' value ";
  struct Row {
    const char* written;
    std::string record;
    std::string error = "";
  };
  const Row rows[] = {
      {"4000", port("4000")},
      {"65535", port("65535")},
      {"0", port("0")},
      {"\"0x0FA0\"", port("4000")},
      {"'0X0fa0'", port("4000")},
      {"'010'", port("8")},
      {"'0o10'", port("8")},
      {"'0b11'", port("3")},
      {"'00'", port("0")},
      {"4000.7", port("4000")},
      {"65535.9", port("65535")},
      {"true", port("1")},
      {"off", port("0")},
      {"0x0FA0", port("4000")},
      {"\"70000\"", kUntouched, oneError(bad + "\"70000\": value out of range")},
      {"'99999999999999999999999'", kUntouched,
       oneError(bad + "\"99999999999999999999999\": value out of range")},
      {"''", kUntouched, oneError(bad + "\"\": invalid syntax")},
      {"'+1'", kUntouched, oneError(bad + "\"+1\": invalid syntax")},
      {"'-1'", kUntouched, oneError(bad + "\"-1\": invalid syntax")},
      {"'08'", kUntouched, oneError(bad + "\"08\": invalid syntax")},
      {"'0x'", kUntouched, oneError(bad + "\"0x\": invalid syntax")},
      {"'4_000'", kUntouched, oneError(bad + "\"4_000\": invalid syntax")},
      {"text", kUntouched, oneError(bad + "\"text\": invalid syntax")},
      // Numbers outside the port range are refused rather than cut to 16 bits.
      {"70000", kUntouched, oneError(range + "70000 is out of range for type 'uint16'")},
      {"-1", kUntouched, oneError(range + "-1 is out of range for type 'uint16'")},
      {"4000000.5", kUntouched, oneError(range + "4000000.5 is out of range for type 'uint16'")},
      {"65536.0", kUntouched, oneError(range + "65536 is out of range for type 'uint16'")},
      {"-0.5", kUntouched, oneError(range + "-0.5 is out of range for type 'uint16'")},
      {".nan", kUntouched, oneError(range + "NaN is out of range for type 'uint16'")},
      {"[4000]", kUntouched,
       oneError("'HamlibProxyServer.Port' expected type 'uint16', got unconvertible type 'list'")},
      {"", kUntouched},
      {"{}", kUntouched},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    Outcome got = readYaml(std::string("hamlibProxyServer:\n  port: ") + row.written + "\n");
    EXPECT_EQ(got.error, row.error);
    EXPECT_EQ(got.record, row.record);
  }
}

TEST(ConfigMapping, KeysMatchInAnyLetterCaseAndLaterKeysWin) {
  runCases({
      {"upper case", "GLOBAL:\n  LOGLEVEL: warn\n", "tls=0 test=0 level=warn nolog=0 ip= port=7 url="},
      {"mixed case", "HamlibProxyServer: {IPADDRESS: ::1, TargetURL: ws://h}",
       "tls=0 test=0 level=keep nolog=0 ip=::1 port=7 url=ws://h"},
      {"duplicate key", "global:\n  logLevel: a\n  logLevel: b\n",
       "tls=0 test=0 level=b nolog=0 ip= port=7 url="},
      {"case twins, upper last", "global: {logLevel: a, LogLevel: b}",
       "tls=0 test=0 level=b nolog=0 ip= port=7 url="},
      {"case twins, lower last", "global: {LOGLEVEL: a, loglevel: b}",
       "tls=0 test=0 level=b nolog=0 ip= port=7 url="},
      // A repeated group replaces the earlier one as a whole.
      {"group twins", "Global: {logLevel: a, noLogFiles: true}\nglobal: {loglevel: b}\n",
       "tls=0 test=0 level=b nolog=0 ip= port=7 url="},
      {"separators are not ignored", "global: {insecure_tls: true, insecure-tls: true, log_level: x}",
       kUntouched},
      {"unknown keys", "global: {colour: red}\nport: 5\nlogLevel: debug\nother: {port: 9}\n", kUntouched},
  });
}

TEST(ConfigMapping, FlatKeyPathsWinOverNestedOnes) {
  runCases({
      {"flat", "hamlibProxyServer.port: 4000", "tls=0 test=0 level=keep nolog=0 ip= port=4000 url="},
      {"flat in capitals", "HAMLIBPROXYSERVER.PORT: 4001",
       "tls=0 test=0 level=keep nolog=0 ip= port=4001 url="},
      {"flat after nested", "hamlibProxyServer: {port: 1}\nhamlibProxyServer.port: 2\n",
       "tls=0 test=0 level=keep nolog=0 ip= port=2 url="},
      {"flat before nested", "hamlibProxyServer.port: 2\nhamlibProxyServer: {port: 1}\n",
       "tls=0 test=0 level=keep nolog=0 ip= port=2 url="},
      {"mixed forms", "global.logLevel: info\nglobal: {noLogFiles: yes}\n",
       "tls=0 test=0 level=info nolog=1 ip= port=7 url="},
      {"flat null counts as absent", "hamlibProxyServer.port: ~\nhamlibProxyServer: {port: 1}\n", kUntouched},
      {"flat mapping", "hamlibProxyServer.port: {a: 1}\nhamlibProxyServer: {port: 1}\n", kUntouched,
       "error mapping configuration file entries: 1 error(s) decoding:\n\n"
       "* 'HamlibProxyServer.Port' expected type 'uint16', got unconvertible type 'map'"},
      {"nested deeper under a field", "global: {logLevel: {x: {y: 1}}}", kUntouched,
       "error mapping configuration file entries: 1 error(s) decoding:\n\n"
       "* 'Global.LogLevel' expected type 'string', got unconvertible type 'map'"},
      {"group value and flat key", "global: 5\nglobal.logLevel: debug\n",
       "tls=0 test=0 level=debug nolog=0 ip= port=7 url="},
  });
}

TEST(ConfigMapping, GroupsMustBeMappings) {
  runCases({
      {"number", "global: 5", kUntouched,
       "error mapping configuration file entries: 1 error(s) decoding:\n\n* 'Global' expected a map, got "
       "'int'"},
      {"list", "hamlibProxyServer: [1, 2]", kUntouched,
       "error mapping configuration file entries: 1 error(s) decoding:\n\n"
       "* 'HamlibProxyServer' expected a map, got 'list'"},
      {"text", "hamlibProxyServer: 'x'", kUntouched,
       "error mapping configuration file entries: 1 error(s) decoding:\n\n"
       "* 'HamlibProxyServer' expected a map, got 'string'"},
      {"null group", "global:\nhamlibProxyServer: ~\n", kUntouched},
      {"empty group", "global: {}", kUntouched},
  });
}

TEST(ConfigMapping, EveryFieldIsTriedAndErrorsAreSortedInByteOrder) {
  Outcome got = readYaml(
      "hamlibProxyServer:\n"
      "  port: [1]\n"
      "  ipAddress: 10.0.0.1\n"
      "  targetUrl: [x]\n"
      "global:\n"
      "  insecureTls: \"yes\"\n"
      "  logLevel: error\n");
  EXPECT_EQ(got.error,
            "error mapping configuration file entries: 3 error(s) decoding:\n\n"
            "* 'HamlibProxyServer.Port' expected type 'uint16', got unconvertible type 'list'\n"
            "* 'HamlibProxyServer.TargetUrl' expected type 'string', got unconvertible type 'list'\n"
            "* cannot parse 'Global.InsecureTls' as bool: parsing \"yes\": invalid syntax");
  // The fields that converted are set all the same.
  EXPECT_EQ(got.record, "tls=0 test=0 level=error nolog=0 ip=10.0.0.1 port=7 url=");
}

TEST(ConfigMapping, FilesWithoutSettingsSucceed) {
  for (const char* yaml :
       {"", "# only a comment\n\n   # and another\n", "---\n", "~\n", "---\n...\n", "!!null ''"}) {
    SCOPED_TRACE(yaml);
    Outcome got = readYaml(yaml);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.record, kUntouched);
  }
}

TEST(ConfigMapping, OnlyTheFirstDocumentIsRead) {
  Outcome got = readYaml("global: {logLevel: first}\n---\nglobal: {logLevel: second}\n---\n: : [\n");
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.record, "tls=0 test=0 level=first nolog=0 ip= port=7 url=");
}

TEST(ConfigMapping, UnreadableYamlIsReportedWithItsLine) {
  const std::string prefix = "error reading configuration file: While parsing config: yaml: ";
  struct Row {
    const char* yaml;
    std::string error;
  };
  const Row rows[] = {
      {"a: [", prefix + "line 1: end of sequence flow not found"},
      {"global:\n  logLevel: debug\n port: 1\n", prefix + "line 3: end of map not found"},
      {"global: {logLevel: \"open\n", prefix + "line 2: found unexpected end of stream in a quoted scalar"},
      {"a: *missing", prefix + "line 1: the referenced anchor is not defined"},
      {"- a\n- b\n", prefix + "line 1: the top level is a list, not a mapping"},
      {"\n\nhello\n", prefix + "line 3: the top level is a string, not a mapping"},
      {"5", prefix + "line 1: the top level is a int, not a mapping"},
      {"''", prefix + "line 1: the top level is a string, not a mapping"},
      {"global: {logLevel: !!int abc}", prefix + "line 1: cannot read \"abc\" as !!int"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.yaml);
    Outcome got = readYaml(row.yaml);
    EXPECT_EQ(got.error, row.error);
    EXPECT_EQ(got.record, kUntouched);
  }
}

// Documents that are not YAML fail, however the reader in use would take them; each row names the
// rule it breaks. Documents close to them that are YAML (a key without a value in a flow sequence
// is a one-pair mapping with a null value; a tab may separate a value from its key) still read.
TEST(ConfigMapping, MalformedYamlFailsWithTheParseFrame) {
  const std::string prefix = "error reading configuration file: While parsing config: yaml: ";
  const std::string open = "found unexpected end of stream in a quoted scalar";
  struct Row {
    const char* name;
    const char* yaml;
    std::string error;
  };
  const Row rows[] = {
      {"single quote open at the end", "global:\n  logLevel: 'debug\n", prefix + "line 3: " + open},
      {"double quote open at the end", "global:\n  logLevel: \"debug\n", prefix + "line 3: " + open},
      {"quote open without a last line break", "global:\n  logLevel: 'debug", prefix + "line 2: " + open},
      {"quote swallowing the lines after it", "global:\n  logLevel: \"debug\n  noLogFiles: true\n",
       prefix + "line 4: " + open},
      {"quote open before trailing blanks", "global:\n  logLevel: 'debug\n  \n   ",
       prefix + "line 4: " + open},
      {"quoted key open", "'global:\n  logLevel: debug\n", prefix + "line 3: " + open},
      {"quote open inside a list", "global:\n  list:\n    - 'x\n", prefix + "line 4: " + open},
      {"key less indented than its mapping", "global:\n  logLevel: debug\n noLogFiles: true\n",
       prefix + "line 3: end of map not found"},
      {"key between two indentations", "global:\n    logLevel: debug\n  noLogFiles: true\n",
       prefix + "line 3: end of map not found"},
      {"key more indented than its mapping", "global:\n  logLevel: debug\n    noLogFiles: true\n",
       prefix + "line 3: illegal map value"},
      {"tab as the only indentation", "global:\n\tlogLevel: debug\n", prefix + "line 2: illegal map value"},
      {"tab in the indentation", "global:\n  logLevel: debug\n\tnoLogFiles: true\n",
       prefix + "line 3: illegal tab when looking for indentation"},
      {"flow mapping never closed", "global: {logLevel: debug\n",
       prefix + "line 2: end of map flow not found"},
      {"flow mapping running into the next key",
       "global: {logLevel: debug, noLogFiles: true\nhamlibProxyServer:\n  port: 4000\n",
       prefix + "line 2: end of map flow not found"},
      {"empty entry in a flow mapping", "global: {logLevel: debug,, noLogFiles: true}\n",
       prefix + "line 1: did not find expected node content"},
      {"empty entry in a flow sequence", "global:\n  list: [, a]\n",
       prefix + "line 2: did not find expected node content"},
      {"empty entry in a nested list", "global:\n  list: [[a,, b]]\n",
       prefix + "line 2: did not find expected node content"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome got = readYaml(row.yaml);
    EXPECT_EQ(got.error, row.error);
    EXPECT_EQ(got.record, kUntouched);
  }

  const Case valid[] = {
      {"key without a value in a flow sequence", "global:\n  logLevel: debug\n  list: [a, b: , c:]\n",
       "tls=0 test=0 level=debug nolog=0 ip= port=7 url="},
      {"key without a value in a flow mapping", "global: {logLevel: debug, noLogFiles: , x}\n",
       "tls=0 test=0 level=debug nolog=0 ip= port=7 url="},
      {"trailing comma in flow collections", "global: {logLevel: debug, list: [a, b, ], }\n",
       "tls=0 test=0 level=debug nolog=0 ip= port=7 url="},
      {"tabs separating, not indenting", "global:\n  logLevel:\tdebug\t\n  noLogFiles: \ttrue\n",
       "tls=0 test=0 level=debug nolog=1 ip= port=7 url="},
      {"quoted text over two lines", "global:\n  logLevel: 'de\n    bug'\n",
       "tls=0 test=0 level=de bug nolog=0 ip= port=7 url="},
      {"quote with a doubled quote inside", "global: {logLevel: 'it''s'}\n",
       "tls=0 test=0 level=it's nolog=0 ip= port=7 url="},
      {"block text at the end without a line break", "global:\n  logLevel: |-\n    debug",
       "tls=0 test=0 level=debug nolog=0 ip= port=7 url="},
      {"blanks after the last line", "global: {logLevel: debug}\n  \t ",
       "tls=0 test=0 level=debug nolog=0 ip= port=7 url="},
      {"carriage returns", "global:\r\n  logLevel: 'debug'\r\n",
       "tls=0 test=0 level=debug nolog=0 ip= port=7 url="},
      {"explicit end of the document", "global: {logLevel: debug}\n...\n",
       "tls=0 test=0 level=debug nolog=0 ip= port=7 url="},
  };
  runCases({std::begin(valid), std::end(valid)});
}

// Aliases can make a mapping contain itself or multiply; such files fail instead of exhausting
// the stack or the memory.
TEST(ConfigMapping, SelfReferencingAndExplodingAliasesFail) {
  std::string laughs = "a: &a {x: 1, y: 1, z: 1, w: 1}\n";
  char previous = 'a';
  for (char name = 'b'; name <= 'k'; ++name, ++previous) {
    for (std::string_view piece : {std::string_view(&name, 1), std::string_view(": &"),
                                   std::string_view(&name, 1), std::string_view(" {")}) {
      laughs.append(piece);
    }
    for (char key : {'x', 'y', 'z', 'w'}) {
      laughs.append(1, key).append(": *").append(1, previous).append(key == 'w' ? "}\n" : ", ");
    }
  }
  const std::string prefix = "error reading configuration file: While parsing config: yaml: line ";
  for (const std::string& yaml : {std::string("global: &g {logLevel: debug, again: *g}\n"), laughs}) {
    SCOPED_TRACE(yaml);
    Outcome got = readYaml(yaml);
    EXPECT_EQ(got.error.rfind(prefix, 0), 0u) << got.error;
    EXPECT_EQ(got.record, kUntouched);
  }
  // Aliases used the ordinary way are fine, and a list that holds itself is only a list.
  Outcome shared = readYaml("x: &v debug\nglobal: {logLevel: *v, other: &l [*l]}\n");
  EXPECT_EQ(shared.error, "");
  EXPECT_EQ(shared.record, "tls=0 test=0 level=debug nolog=0 ip= port=7 url=");
}

TEST(ConfigMapping, AnyFileNameIsReadAsYaml) {
  Outcome got = readYaml("hamlibProxyServer:\n  port: 4100\n", "settings.toml");
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.record, "tls=0 test=0 level=keep nolog=0 ip= port=4100 url=");
}

}  // namespace
}  // namespace zovi::config
