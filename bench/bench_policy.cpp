// classify_url per address, over the kinds of address the navigation hook sees: in-app
// pages, payment pages, other hosts and schemes, refused paths and the local interface.
// Each address is parsed once outside the loop; parsing the same address is the reference.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/policy/policy.h"
#include "core/url/url.h"

namespace {

struct Address {
  const char* label;
  const char* text;  // "HOST" stands for the configured application host
};

const Address kAddresses[] = {
    {"inapp_root", "https://HOST/"},
    {"inapp_student_home", "https://HOST/student/home"},
    {"inapp_classroom_query", "https://HOST/classroom/1542?mode=observer&child=42"},
    {"inapp_ring_join", "https://HOST/desktop/ring/88231/join?signature=9f2c1a7be0d44f6a8c1e2b3d4f5a6b7c"},
    {"inapp_homework_file", "https://HOST/homework/2291/Worksheet%20Week%203.pdf"},
    {"inapp_asset", "https://HOST/build/assets/app-4f9c2a1b.js"},
    {"inapp_last_prefix", "https://HOST/class-record/2024/term-2"},
    {"payment_segment", "https://HOST/parent/billing/invoices/77"},
    {"payment_contains", "https://HOST/student/checkout-help"},
    {"external_other_host", "https://www.example.org/articles/learning"},
    {"external_plain_http", "http://HOST/student/home"},
    {"external_unlisted", "https://HOST/blog/2025/welcome-back"},
    {"external_blocked_prefix", "https://HOST/register/teacher"},
    {"external_mailto", "mailto:support@quillora.example?subject=Help"},
    {"blocked_dotdot", "https://HOST/student/..%2F..%2Fadmin/users"},
    {"blocked_javascript", "javascript:alert(document.cookie)"},
    {"app_page", "ql-app://localhost/index.html#/settings"},
};

std::string on_host(const char* text) {
  std::string out(text);
  const std::string& host = ql::policy::load_policy().app_host;
  if (auto at = out.find("HOST"); at != std::string::npos) out.replace(at, 4, host);
  return out;
}

void classify_one(benchmark::State& state, const char* text) {
  const auto url = ql::url::parse(on_host(text));
  if (!url) {
    state.SkipWithError("did not parse");
    return;
  }
  for (auto _ : state) {
    auto verdict = ql::policy::classify_url(*url);
    benchmark::DoNotOptimize(verdict);
  }
}

void parse_one(benchmark::State& state, const char* text) {
  const std::string address = on_host(text);
  for (auto _ : state) {
    auto url = ql::url::parse(address);
    benchmark::DoNotOptimize(url);
  }
}

// The whole mix, one address after another, as a page full of links would give it.
void classify_mix(benchmark::State& state) {
  std::vector<ql::url::Url> urls;
  for (const auto& a : kAddresses) urls.push_back(ql::url::parse(on_host(a.text)).value());
  for (auto _ : state) {
    for (const auto& u : urls) {
      auto verdict = ql::policy::classify_url(u);
      benchmark::DoNotOptimize(verdict);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
}

const bool kRegistered = [] {
  for (const auto& a : kAddresses) {
    benchmark::RegisterBenchmark((std::string("classify/") + a.label).c_str(), classify_one, a.text);
  }
  for (const auto& a : kAddresses) {
    benchmark::RegisterBenchmark((std::string("parse_reference/") + a.label).c_str(), parse_one, a.text);
  }
  benchmark::RegisterBenchmark("classify_mix", classify_mix);
  return true;
}();

}  // namespace
