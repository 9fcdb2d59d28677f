// The catalogue: the demonstration goods, lookup by scan code, the JSON form of a good,
// the photo store and the three catalogue routes.

#include "catalogue/uHTTPSku.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/RequestFrame.h"
#include "catalogue/DemoSku.h"
#include "catalogue/PhotoStore.h"
#include "catalogue/uHTTPDef.h"
#include "support/uJsonValue.h"
#include "testing/HandlerRequest.h"
#include "testing/TestData.h"

namespace {

// Scan codes of the demonstration catalogue, in load order.
const std::vector<std::string> DemoScancodes = {
    "2103201591693", "2101200568654", "2103201169199", "2109800015585", "2109800015523",
    "2103203202269", "2103203471016", "2109800015653", "2109800015622", "2103203925694",
    "2109800015561", "2103203523722", "2103203881037", "2103203900912"};

// The demonstration goods are loaded once for the whole suite, so every TEST_F here shares one
// catalogue. A test that loads other goods must load DemoSku() again before it ends.
class Catalogue : public testing::Test {
 protected:
  static void SetUpTestSuite() { LoadSku(DemoSku()); }
};

// Renders a JSON node to its text, so tests can compare the whole wire form of a good as one
// string.
std::string Json(const TJsonBase& node) { return TJsonCodec::Generate(&node); }

// Builds a GET request for the "sku" route with the raw "name=value" parameters in the order
// given; the handlers check that order.
THttpRequest Request(std::vector<std::string> params) {
  return HandlerRequest("GET", "sku", std::move(params));
}

}  // namespace

// Each demonstration code must find the good that carries the same code. For these goods the real
// price always equals the list price.
TEST_F(Catalogue, EveryDemoGoodIsFoundByItsOwnCode) {
  for (const std::string& code : DemoScancodes) {
    SCOPED_TRACE(code);
    std::optional<TSku> sku = FindSku(code);
    ASSERT_TRUE(sku);
    EXPECT_EQ(sku->scancode, code);
    EXPECT_EQ(sku->realPrice, sku->price);
  }
}

// The misses sit on both sides of a real code and outside the index range. An extra leading zero
// missing shows that codes are compared as text, not as numbers.
TEST_F(Catalogue, FindSkuMatchesTheCodeExactly) {
  const char* misses[] = {
      " 2109800015585",  // leading blank: nothing is trimmed
      "2109800015585 ",  // trailing blank
      "02109800015585",  // an extra leading zero
      "210980001558",    // one digit fewer
      "21098000155850",  // one digit more
      "",                // empty
      "0000000000000",   // before every code in the index
      "9999999999999",   // after every code in the index
  };
  for (const char* code : misses) {
    SCOPED_TRACE(std::string("\"") + code + "\"");
    EXPECT_FALSE(FindSku(code));
  }
}

// Two goods share the code "1", with "2" loaded before both. The lookup returns the one loaded
// first among equal codes ("first"), and the other code is still found.
TEST_F(Catalogue, DuplicateScancodesAreKeptAndFound) {
  auto sku = [](std::string scancode, std::string name) {
    TSku good;
    good.scancode = std::move(scancode);
    good.name = std::move(name);
    return good;
  };
  LoadSku({sku("2", "other"), sku("1", "first"), sku("1", "second")});
  std::optional<TSku> found = FindSku("1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "first");
  EXPECT_TRUE(FindSku("2"));
  // This restores the demonstration catalogue, because the suite fixture loads it only once.
  // Without it, later tests in the suite would search only the three goods above.
  LoadSku(DemoSku());
}

// The whole rendered JSON of one good is compared with the stored golden text.
TEST_F(Catalogue, SkuToJSONEscapesSeparatorsAndSlashesAndSendsUtf8) {
  // Row 3: 0x01 separators as \u0001, every "/" as "\/", Cyrillic as UTF-8.
  EXPECT_EQ(Json(*SkuToJSON(*FindSku("2109800015585"))), Golden("sku/2109800015585.json"));
}

TEST_F(Catalogue, TextsAreKeptAsTheRecordsHoldThem) {
  struct TCase {
    const char* code;
    std::string member, want;
  };
  const TCase cases[] = {
      // A backslash in a stored text is one character, escaped on the wire.
      {"2103201169199", "info", R"("info":"\u0001 П\\\/Э 100 % ")"},
      {"2109800015523", "name", R"("name":"D#2306045A #11 CREPE (23\\\/2)\u0001ТКАНЬ ТЕКСТИЛЬНАЯ")"},
      // The misspelt group of row 5 stays as it is.
      {"2103203202269", "name", R"("name":"200183\/23\/1\/FAISA\u0001ТКАНЬ ТЕКТИЛЬНАЯ")"},
      // Inner runs of blanks stay.
      {"2103203523722", "info", R"("info":"1-1\u0001 ВИСКОЗА 95%,      ЭЛАСТАН 5% ")"},
      // A good without a photo has an empty id, and no places before the separator.
      {"2103201591693", "photo", R"("photo":"")"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.code);
    std::optional<TSku> sku = FindSku(c.code);
    ASSERT_TRUE(sku);
    // On failure the full JSON is printed, so the mismatch can be seen in context.
    EXPECT_NE(Json(*SkuToJSON(*sku)).find(c.want), std::string::npos) << Json(*SkuToJSON(*sku));
  }
}

// Every good that has a photo carries the id "I" followed by its scan code. Each such id must open
// bytes that start like a JPEG. The 11 distinct ids must also match the 11 entries counted in the
// embedded table.
TEST_F(Catalogue, EveryPhotoIdOfTheCatalogueHasAnEmbeddedPhoto) {
  std::set<std::string> ids;
  for (const std::string& code : DemoScancodes) {
    std::string id = FindSku(code)->photo;
    // Goods without a photo have an empty id and are skipped, so they add nothing to the set.
    if (id.empty()) continue;
    SCOPED_TRACE(id);
    EXPECT_EQ(id, "I" + code);
    std::optional<std::string> photo = OpenPhoto(id);
    ASSERT_TRUE(photo);
    // The JPEG start-of-image marker is the bytes FF D8 FF.
    EXPECT_TRUE(photo->starts_with("\xFF\xD8\xFF")) << "not a JPEG";
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 11u);
  int embedded = 0;
  // The embedded table ends with an entry whose id is null; the count stops there.
  for (const TEmbeddedPhoto* p = EmbeddedPhotos; p->id != nullptr; ++p) ++embedded;
  EXPECT_EQ(embedded, 11);
}

// The lookup folds only letter case. The bare digits, an added extension and an empty id all miss,
// as does the id of a good without a photo.
TEST(OpenPhoto, IgnoresTheCaseOfLettersOnly) {
  ASSERT_TRUE(OpenPhoto("I2109800015585"));
  EXPECT_EQ(OpenPhoto("i2109800015585"), OpenPhoto("I2109800015585"));
  EXPECT_FALSE(OpenPhoto("I2103201591693"));  // a good without a photo
  EXPECT_FALSE(OpenPhoto("2109800015585"));
  EXPECT_FALSE(OpenPhoto("I2109800015585.jpg"));
  EXPECT_FALSE(OpenPhoto(""));
}

// The accepted length runs from 1 to 128 characters, with 128 included and 129 refused. Any slash,
// dot, blank, NUL or 8-bit byte makes the id invalid.
TEST(IsPhotoId, LettersDigitsDashAndUnderscoreUpTo128) {
  EXPECT_TRUE(IsPhotoId("I2109800015585"));
  EXPECT_TRUE(IsPhotoId("photo-12_b"));
  EXPECT_TRUE(IsPhotoId(std::string(128, '7')));
  const std::string bad[] = {
      "",                       // empty
      std::string(129, '7'),    // too long
      "../mpserver",            // leaves the folder
      "a/b",
      "..",
      "I1.jpg",                 // the extension is no part of an id
      std::string("I1\0", 3),  // a NUL
      "I 1",
      "\xD4\xEE\xF2\xEE",           // Cyrillic in code page 1251
  };
  for (const std::string& id : bad) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(IsPhotoId(id));
  }
}

// Each row runs one handler on its own frame. A badly shaped parameter list answers 400, a
// well-shaped but unknown value answers 404, and every non-200 answer has an empty body. Only the
// first "=" splits the name from the value, so "scancode=2109800015585=1" searches for
// "2109800015585=1" and gets 404. An empty photo id is 404, not 400. The order route needs
// filename then scancode, and filename may be empty.
TEST_F(Catalogue, HandlersAnswerTheirParameterRules) {
  using Handler = void (*)(RequestFrame&);
  struct TCase {
    const char* name;
    Handler handler;
    std::vector<std::string> params;
    int status;
  };
  const TCase cases[] = {
      {"sku: found", HandleSku, {"scancode=2109800015585"}, 200},
      {"sku: unknown code", HandleSku, {"scancode=2109800015586"}, 404},
      {"sku: empty code", HandleSku, {"scancode="}, 400},
      {"sku: no parameter", HandleSku, {}, 400},
      {"sku: second parameter", HandleSku, {"scancode=2109800015585", "x=1"}, 400},
      {"sku: wrong name", HandleSku, {"code=2109800015585"}, 400},
      {"sku: name is case-sensitive", HandleSku, {"Scancode=2109800015585"}, 400},
      {"sku: name without =", HandleSku, {"scancode"}, 400},
      {"sku: value holds a second =", HandleSku, {"scancode=2109800015585=1"}, 404},
      {"order/sku: found", HandleOrderSku, {"filename=675", "scancode=2109800015585"}, 200},
      {"order/sku: empty file name", HandleOrderSku, {"filename=", "scancode=2109800015585"}, 200},
      {"order/sku: unknown code", HandleOrderSku, {"filename=675", "scancode=1"}, 404},
      {"order/sku: empty code", HandleOrderSku, {"filename=675", "scancode="}, 400},
      {"order/sku: swapped", HandleOrderSku, {"scancode=2109800015585", "filename=675"}, 400},
      {"order/sku: one parameter", HandleOrderSku, {"scancode=2109800015585"}, 400},
      {"order/sku: three parameters", HandleOrderSku, {"filename=", "scancode=2109800015585", ""}, 400},
      {"photo: found", HandleSkuPhoto, {"photo=I2109800015585"}, 200},
      {"photo: empty id", HandleSkuPhoto, {"photo="}, 404},
      {"photo: good without photo", HandleSkuPhoto, {"photo=I2103201591693"}, 404},
      {"photo: no parameter", HandleSkuPhoto, {}, 400},
      {"photo: wrong name", HandleSkuPhoto, {"id=I2109800015585"}, 400},
      {"photo: second parameter", HandleSkuPhoto, {"photo=I2109800015585", "photo=I2109800015585"}, 400},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh frame for each row keeps any status or content from carrying over.
    RequestFrame frame(Request(c.params));
    c.handler(frame);
    EXPECT_EQ(frame.Response.Status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(frame.Response.Content, "");
    }
  }
}

// The order route answers exactly the bare JSON of the good, with no wrapping object.
TEST_F(Catalogue, SkuAnswersTheBareGoodObject) {
  RequestFrame frame(Request({"filename=", "scancode=2103201591693"}));
  HandleOrderSku(frame);
  EXPECT_EQ(frame.Response.Content, Json(*SkuToJSON(*FindSku("2103201591693"))));
}

// The photo route sends the stored bytes unchanged, with the type image/jpeg.
TEST_F(Catalogue, PhotoIsTheStoredBytesAsJpeg) {
  RequestFrame frame(Request({"photo=I2103203900912"}));
  HandleSkuPhoto(frame);
  ASSERT_EQ(frame.Response.Status, 200);
  EXPECT_EQ(frame.Response.ContentType, "image/jpeg");
  EXPECT_EQ(frame.Response.Content, *OpenPhoto("I2103203900912"));
}
