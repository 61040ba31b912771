// URL parsing throughput, one benchmark per address kind the app meets.
#include <benchmark/benchmark.h>

#include <string>

#include "core/url/url.h"

namespace {

struct Address {
  const char* label;
  const char* text;
};

const Address kAddresses[] = {
    {"app_root", "https://app.quillora.example/"},
    {"app_student_home", "https://app.quillora.example/student/home"},
    {"app_classroom_query", "https://app.quillora.example/classroom/1542?mode=observer&child=42"},
    {"app_join_signed",
     "https://app.quillora.example/desktop/ring/88231/join?signature=9f2c1a7be0d44f6a8c1e2b3d4f5a6b7c&expires=1767225600"},
    {"app_live_class", "https://app.quillora.example/parent/live-class?child=7&x=1#qlav=%7B%22c%22%3A%22%22%7D"},
    {"app_homework_file", "https://app.quillora.example/homework/2291/Worksheet%20Week%203.pdf"},
    {"app_dotdot_encoded", "https://app.quillora.example/student/%2e%2e/admin/../teacher/./x"},
    {"app_api_feed", "https://app.quillora.example/api/desktop/feed?cursor=eyJ0IjoxNzM1fQ&since=2025-01-01T00%3A00%3A00Z"},
    {"app_with_port_creds", "https://user:secret@app.quillora.example:8443/login?next=%2Fstudent"},
    {"deep_link_open", "quillora://open?path=%2Fstudent%2Fhome"},
    {"deep_link_paired", "quillora://paired?code=Ab3dEf6hIj9kLm2nOp5q"},
    {"deep_link_opaque", "quillora:home"},
    {"local_page", "ql-app://localhost/index.html#/settings"},
    {"mailto", "mailto:support@quillora.example?subject=Help%20with%20class"},
    {"tel", "tel:+92-300-1234567"},
    {"ipv4", "http://192.168.10.24:8080/status"},
    {"ipv4_hex_octal", "http://0xC0.0250.10.24/"},
    {"ipv6", "http://[2001:db8:0:0:8:800:200c:417a]:8080/live"},
    {"ipv6_embedded_v4", "https://[::ffff:192.168.0.1]/"},
    {"idn", "https://b\xC3\xBC" "cher.example/k\xC3\xA4se?q=\xC3\xA9t\xC3\xA9"},
    {"idn_cjk", "https://\xE4\xBD\xA0\xE5\xA5\xBD.example/"},
    {"file_windows", "file:///C:/Users/student/Documents/notes.pdf"},
};

void parse_one(benchmark::State& state, const char* text) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto url = ql::url::parse(text);
    if (!url) state.SkipWithError("did not parse");
    benchmark::DoNotOptimize(url);
    bytes += std::char_traits<char>::length(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void parse_relative(benchmark::State& state) {
  const auto base = ql::url::parse("https://app.quillora.example/student/classes/12?tab=notes").value();
  for (auto _ : state) {
    auto url = ql::url::parse("../homework/3?x=1#top", &base);
    benchmark::DoNotOptimize(url);
  }
}

void serialize_href(benchmark::State& state) {
  const auto url = ql::url::parse(kAddresses[2].text).value();
  for (auto _ : state) {
    auto href = url.href();
    benchmark::DoNotOptimize(href);
  }
}

int register_all() {
  for (const auto& a : kAddresses) {
    benchmark::RegisterBenchmark((std::string("parse/") + a.label).c_str(),
                                 [text = a.text](benchmark::State& s) { parse_one(s, text); });
  }
  benchmark::RegisterBenchmark("parse/relative_to_app_base", parse_relative);
  benchmark::RegisterBenchmark("href/app_classroom_query", serialize_href);
  return 0;
}

const int kRegistered = register_all();

}  // namespace
