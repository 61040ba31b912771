// Assembly of the remote pages' initialization scripts: whole-line comment stripping, filling
// the call templates, the worlds they run in, and the scripts this build carries.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/policy/policy.h"
#include "src/shell/navigation/remote_scripts.h"

namespace ql::shell {
namespace {

// Pins, as exact text, how the scripts for remote pages are put together. Two tables cover the
// text steps, dropping whole-line comments and filling "{}" holes; the assembly is then run on
// small made-up scripts and finally on the compiled-in ones. That last test rebuilds the expected
// text with strip_line_comments itself, so it relies on the first table to prove the stripping
// right. The tests share no state and need no window.
struct StripCase {
  std::string_view name;
  std::string_view in;
  std::string_view want;
};

TEST(RemoteScripts, StripDropsWholeLineCommentsOnly) {
  // Line ends are evened out on the way: "a\r\n// c\r\nb\r\n" loses its CRs, the comment line and
  // the last newline and becomes "a\nb". Blank lines at the start and in the middle stay.
  const StripCase cases[] = {
      {"empty", "", ""},
      {"no comments", "a\nb", "a\nb"},
      {"comment line", "a\n// c\nb", "a\nb"},
      {"indented comment", "a\n    // c\n\t// d\nb", "a\nb"},
      {"code with trailing comment stays", "x = 1; // why\ny", "x = 1; // why\ny"},
      {"slashes inside a string stay", "u = 'https://x'", "u = 'https://x'"},
      {"block comments stay", "/* keep\n * me */\nx", "/* keep\n * me */\nx"},
      {"single slash is not a comment", "/ / no\n/re/.test(s)", "/ / no\n/re/.test(s)"},
      {"blank lines stay", "a\n\n  \nb", "a\n\n  \nb"},
      {"CR before LF is not part of the line", "a\r\n// c\r\nb\r\n", "a\nb"},
      {"no newline at the end", "a\nb\n", "a\nb"},
      {"only comments", "// one\n  // two\n", ""},
      {"first line comment", "// head\nfunction f() {}", "function f() {}"},
      {"leading blank line kept", "\nx", "\nx"},
      {"three slashes", "/// doc\nx", "x"},
      {"comment holding braces", "// {}\nf({})", "f({})"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_line_comments(c.in), c.want) << c.name;
}

struct FillCase {
  std::string_view name;
  std::string_view tmpl;
  std::vector<std::string_view> args;
  // Holds nullopt where the holes and the arguments differ in number, in either direction: the
  // fill then gives no text at all instead of a partly filled call.
  std::optional<std::string> want;
};

TEST(RemoteScripts, FillSplitsTheTemplateOnce) {
  const FillCase cases[] = {
      {"plain", "({})({});", {"f", "1"}, "(f)(1);"},
      // Arguments holding "{}" are inserted as they stand, never filled again.
      {"argument holds holes", "({})({}, {});", {"function f(a) { return {}; }", "{}", "{ \"k\": {} }"},
       "(function f(a) { return {}; })({}, { \"k\": {} });"},
      {"first argument is a hole", "{} and {}", {"{}", "x"}, "{} and x"},
      {"adjacent holes", "{}{}", {"a", "b"}, "ab"},
      {"hole inside braces", "{{}}", {"a"}, "{a}"},
      {"empty arguments", "[{}|{}]", {"", ""}, "[|]"},
      {"no holes", "plain", {}, "plain"},
      {"too few arguments", "{} {}", {"a"}, std::nullopt},
      {"too many arguments", "{}", {"a", "b"}, std::nullopt},
      {"no holes but an argument", "plain", {"a"}, std::nullopt},
  };
  // Braces have no escaped form. In "{{}}" the inner pair is the hole and the outer ones are plain
  // text, so "a" gives "{a}".
  for (const auto& c : cases) EXPECT_EQ(fill_template(c.tmpl, c.args), c.want) << c.name;
}

TEST(RemoteScripts, AssemblyCallsEachScriptOnceWithItsArguments) {
  policy::Policy p;
  p.app_host = "app.example";
  // The quotes in the second prefix show that the list is written as JSON: /a "b"/ must reach the
  // bar script as "/a \"b\"/".
  p.offline_save_prefixes = {"/files/", "/a \"b\"/"};
  // The policy goes into the call as the text given here, not written anew from p. Its "{}" would
  // take a later argument if the template were scanned again after filling.
  const std::string_view policy_text = "{ \"appHost\": \"app.example\", \"x\": {} }";
  const RemoteScriptTexts texts{
      "// guard\nfunction g(P, S) {\n  // inner\n  return {}; // kept\n}\n",
      "  // extras\r\nfunction e(H) {}\r\n",
      "function s(H, T) { return {}; }",
      "// bar\nfunction b(H, L, T, W) {}\n",
  };
  const RemoteInitScripts got = assemble_remote_init_scripts(texts, policy_text, p, "{\"x_save\":\"{}\"}");
  // Inside g the indented comment line goes, while "// kept" stays because code stands before it.
  // The newline after the last brace goes too, so each script sits tightly in its brackets. The
  // calls follow in the order guard, extras, scanner, one to a line.
  EXPECT_EQ(got.page,
            "(function g(P, S) {\n  return {}; // kept\n})({ \"appHost\": \"app.example\", \"x\": {} }, true);\n"
            "(function e(H) {})(\"app.example\");\n"
            "(function s(H, T) { return {}; })(\"app.example\", {\"x_save\":\"{}\"});");
  // The save texts are put in as an object literal, not as a quoted string, and the last argument
  // is the name of the bar's world.
  EXPECT_EQ(got.bar,
            "(function b(H, L, T, W) {})(\"app.example\", [\"/files/\",\"/a \\\"b\\\"/\"], {\"x_save\":\"{}\"}, "
            "\"quillora_bar\");");
}

TEST(RemoteScripts, AssemblyOfAnEmptyPrefixList) {
  policy::Policy p;
  p.app_host = "h.example";
  const RemoteInitScripts got = assemble_remote_init_scripts({"a", "b", "c", "d"}, "{}", p, "{}");
  EXPECT_EQ(got.page, "(a)({}, true);\n(b)(\"h.example\");\n(c)(\"h.example\", {});");
  EXPECT_EQ(got.bar, "(d)(\"h.example\", [], {}, \"quillora_bar\");");
}

TEST(RemoteScripts, TheBarRunsInAWorldOfItsOwnAndThePageScriptsInThePages) {
  const std::vector<platform::InitScript> scripts = remote_init_scripts({"page()", "bar()"});
  ASSERT_EQ(scripts.size(), 2u);
  // An empty world name stands for the page's own world. The bar's name must match the one that
  // the assembly passes to the bar script as its last argument.
  EXPECT_EQ(scripts[0], (platform::InitScript{"page()", true, ""}));
  EXPECT_EQ(scripts[1], (platform::InitScript{"bar()", true, "quillora_bar"}));
  // The "&&" makes the call do nothing in a document where the bar has not defined its function,
  // instead of raising an error there.
  EXPECT_EQ(bar_state_script({false, false}),
            R"(window.__qlDesktopBarState && window.__qlDesktopBarState({"online":false,"signedOut":false});)");
  EXPECT_EQ(bar_state_script({true, true}),
            R"(window.__qlDesktopBarState && window.__qlDesktopBarState({"online":true,"signedOut":true});)");
}

TEST(RemoteScripts, BuiltScriptCarriesTheCompiledInScriptsAndPolicy) {
  for (const std::string_view path : {"/guard.js", "/extras.js", "/scanner.js", "/bar.js"}) {
    ASSERT_TRUE(inject_script(path).has_value()) << path;
  }
  // The policy template cannot be had as a script; the policy reaches the guard through
  // policy_document(), as the expected page text below shows.
  EXPECT_FALSE(inject_script("/policy.json.in").has_value());

  const RemoteInitScripts built = build_remote_init_scripts("en");
  const std::string guard = strip_line_comments(*inject_script("/guard.js"));
  const std::string extras = strip_line_comments(*inject_script("/extras.js"));
  const std::string scanner = strip_line_comments(*inject_script("/scanner.js"));
  const std::string bar = strip_line_comments(*inject_script("/bar.js"));
  // Host and prefixes are quoted by hand here, which equals the JSON form only while they hold no
  // character that JSON escapes.
  const std::string host = "\"" + policy::load_policy().app_host + "\"";
  std::string prefixes = "[";
  for (const auto& s : policy::load_policy().offline_save_prefixes) {
    if (prefixes.size() > 1) prefixes += ",";
    prefixes += "\"" + s + "\"";
  }
  prefixes += "]";
  EXPECT_EQ(built.page, "(" + guard + ")(" + std::string(policy::policy_document()) + ", true);\n(" + extras + ")(" +
                            host + ");\n(" + scanner + ")(" + host + ", " + extras_texts("en") + ");");
  EXPECT_EQ(built.bar, "(" + bar + ")(" + host + ", " + prefixes + ", " + extras_texts("en") + ", \"quillora_bar\");");

  // These heads pin the order of parameters that the assembly fills by position. A parameter added
  // or moved in a script needs the same change in its call template.
  EXPECT_TRUE(guard.starts_with("function qlDesktopGuard(P, SAME_WINDOW_FOR_BLANK)")) << guard.substr(0, 80);
  EXPECT_TRUE(extras.starts_with("function qlDesktopExtras(APP_HOST)")) << extras.substr(0, 80);
  EXPECT_TRUE(scanner.starts_with("function qlScanner(APP_HOST, PROGRAM)")) << scanner.substr(0, 80);
  EXPECT_TRUE(bar.starts_with("function qlDesktopBar(APP_HOST, SAVE_PREFIXES, TEXTS, PORT)")) << bar.substr(0, 80);
  // No whole-line comment survives, and the scripts are function expressions (no statement
  // after the closing brace that would break the call).
  for (const std::string* s : {&guard, &extras, &scanner, &bar}) {
    // Stripping a second time must change nothing, which shows that no line starting with "//" was
    // left by the first pass.
    EXPECT_EQ(strip_line_comments(*s), *s);
    EXPECT_TRUE(s->ends_with("}")) << s->substr(s->size() > 40 ? s->size() - 40 : 0);
  }
}

}  // namespace
}  // namespace ql::shell
