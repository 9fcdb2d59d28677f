// Generation and parsing speed of our JSON codec beside a reference codec (RapidJSON),
// on the same content: a document shaped like the discount-orders document (orders of
// seven positions with eighteen string members each, Cyrillic included) with 2 orders
// (about 6 KB), 200 orders (about 0.5 MB) and 400 orders (about 1 MB). Throughput is
// counted in bytes of our JSON text.

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <map>
#include <string>

#include "platform/CodePage1251.h"
#include "support/uHTTPJson.h"

namespace {

// Only the members that differ between positions; BuildOrders writes every other member of a
// position as the same constant in every row.
struct TDemoPosition {
  const char* address;
  const char* scancode;
  const char* article;
  const char* properties;
  const char* places;
  const char* rest;
  const char* price;
  const char* photo;
};

// Each order repeats all seven rows, so every order has seven positions and the text grows in
// proportion to the order count.
constexpr std::array<TDemoPosition, 7> DemoPositions = {{
    {"24237774", "2101200568654", "6/080818/6", "ШЕРСТЬ 70% ПЭ 30% ", "", "6.8", "1545.00", ""},
    {"24237700", "2103201169199", "JESOLO #404725/6001 /0120", "П/Э 100 % ", "", "22.35", "790", ""},
    {"24237579", "2109800015585", "RayonSat D#ALE23014 #2 (23/2)", "100% ВИСКОЗА ", "1-1, 1-2", "5016.35", "1365",
     "I2109800015585"},
    {"24237712", "2109800015523", "D#2306045A #11 CREPE (23/2)", "100% ВИСКОЗА ", "3-1", "5014.5", "1235",
     "I2109800015523"},
    {"22492419", "2103203202269", "200183/23/1/FAISA", "76% ВИСКОЗА, 24% ХЛОПОК ", "1-1", "5011.25", "900",
     "I2103203202269"},
    {"24237384", "2103201591693", "14832/0220", "ВИСКОЗА 32% АЦЕТАТАТ 25% П/Э 43% ", "", "2.4", "1745", ""},
    {"24237386", "2103203471016", "40129CR #17637 #1 /23/2 KBC", "95% ПОЛИЭСТЕР, 5% ЭЛАСТАН ", "1-1", "5008.5",
     "785", "I2103203471016"},
}};

// The document with the given number of orders, built as the server builds it.
std::unique_ptr<TJsonObject> BuildOrders(int orders) {
  auto list = std::make_unique<TJSONTable>();
  for (int o = 0; o < orders; ++o) {
    // Offsets by the order's index so orders differ: order 0 gets address 24238019 and number 75,
    // and order 199 gets 24238218 and 274.
    std::string address = std::to_string(24238019 + o);
    // Cyrillic literals go through _cp and the UTF-8 properties through Utf8ToAnsi, so every
    // string reaches the tree in code page 1251, the form the server's own objects hold.
    auto order = JSONObjectFromPairs({"address", address, "number", std::to_string(75 + o), "date", "241220",
                                      "action", "Скидки на товары коллекции 2024"_cp, "start", "250101", "finish",
                                      "251231"});
    auto positions = std::make_unique<TJSONTable>();
    for (const TDemoPosition& p : DemoPositions) {
      positions->Add(JSONObjectFromPairs({"address", p.address, "appAddress", "24236812", "mpApp", "0", "mpPos", "0",
                                          "scancode", p.scancode, "article", p.article, "properties",
                                          Utf8ToAnsi(p.properties),
                                          "places", p.places, "unit", "м"_cp, "rest", p.rest, "price", p.price, "photo",
                                          p.photo, "discount", "5", "cardDiscount", "10", "found", "0", "whoFound", "",
                                          "checked", "0", "whoChecked", ""}));
    }
    // Added after the scalar members, so positions is the last member of each order.
    order->Add(u"positions", std::move(positions));
    list->Add(std::move(order));
  }
  auto document = std::make_unique<TJsonObject>();
  document->Add(u"discountOrders", std::move(list));
  return document;
}

// One document in both codecs' forms, built once per size.
struct TFixture {
  std::unique_ptr<TJsonObject> tree;
  std::string text;  // our generated text
  rapidjson::Document reference;
};

// Built on first use per order count and cached in a function-local static map. Building and the
// reference parse therefore stay outside every timed loop, and references into the map stay valid
// because map nodes never move.
TFixture& Fixture(int orders) {
  static std::map<int, TFixture> fixtures;
  TFixture& fixture = fixtures[orders];
  if (!fixture.tree) {
    fixture.tree = BuildOrders(orders);
    fixture.text = TJsonCodec::Generate(fixture.tree.get());
    // The reference tree is parsed from our generated text, so both codecs handle identical
    // content.
    fixture.reference.Parse(fixture.text.data(), fixture.text.size());
  }
  return fixture;
}

void GenerateOurs(benchmark::State& state) {
  TFixture& fixture = Fixture(static_cast<int>(state.range(0)));
  // The returned text is built and destroyed inside the loop, so its allocation is part of the
  // timing.
  for (auto _ : state) benchmark::DoNotOptimize(TJsonCodec::Generate(fixture.tree.get()));
  // Bytes are our text's size times the iterations for all four benchmarks, so the rates compare
  // on one base even where RapidJSON's output differs in length.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.text.size()));
}

void GenerateRapidJson(benchmark::State& state) {
  TFixture& fixture = Fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    fixture.reference.Accept(writer);
    // Copies the output into a std::string so that both sides end each iteration holding the text
    // in the same form.
    benchmark::DoNotOptimize(std::string(buffer.GetString(), buffer.GetSize()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.text.size()));
}

void ParseOurs(benchmark::State& state) {
  TFixture& fixture = Fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(TJsonCodec::Parse(fixture.text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.text.size()));
}

void ParseRapidJson(benchmark::State& state) {
  TFixture& fixture = Fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A fresh Document per iteration, so its allocations are timed, as the tree ParseOurs builds
    // is.
    rapidjson::Document document;
    document.Parse(fixture.text.data(), fixture.text.size());
    benchmark::DoNotOptimize(document.HasParseError());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.text.size()));
}

}  // namespace

// The arguments are the order counts of the three document sizes, reaching the fixtures through
// state.range(0).
BENCHMARK(GenerateOurs)->Arg(2)->Arg(200)->Arg(400);
BENCHMARK(GenerateRapidJson)->Arg(2)->Arg(200)->Arg(400);
BENCHMARK(ParseOurs)->Arg(2)->Arg(200)->Arg(400);
BENCHMARK(ParseRapidJson)->Arg(2)->Arg(200)->Arg(400);

BENCHMARK_MAIN();
