// A shop's own data in the data folder, through the real server: the console's
// "import <kind> <file>" replaces a data set, the routes serve it, a restart keeps it, and
// a bad file changes nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/ServerProcess.h"
#include "support/uJsonValue.h"
#include "testing/TestData.h"

namespace {

using namespace std::chrono_literals;

// The scan codes of the demonstration goods (the files of golden/sku).
std::vector<std::string> DemoScanCodes() {
  std::vector<std::string> codes;
  for (const auto& entry : std::filesystem::directory_iterator(TestsDir() / "e2e/golden/sku"))
    codes.push_back(entry.path().stem().string());
  return codes;
}

const std::string CsvHeader =
    "scancode,name,rest,ordered,price,realPrice,sourcePrice,photo,info,unit,type,coeff,"
    "noDiscount,addDiscount,discountPriceCard\n";

// A CSV row of a good with this scan code and name, every other member fixed.
std::string CsvGood(const std::string& scancode, const std::string& name) {
  return scancode + "," + name + ",5,0,100.00,100.00,120.00,,\"A1, A2\",шт,1,1,0,0,90.00\n";
}

// What GET sku answers for CsvGood(scancode, name) when name is plain text.
std::string SkuAnswer(const std::string& scancode, const std::string& name) {
  return R"({"scancode":")" + scancode + R"(","name":")" + name +
         R"(","rest":"5","ordered":"0","price":"100.00","realPrice":"100.00","sourcePrice":"120.00",)"
         R"("photo":"","info":"A1, A2","unit":"шт","type":"1","coeff":"1","noDiscount":"0",)"
         R"("addDiscount":"0","discountPriceCard":"90.00"})";
}

class OwnData : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MP_DATA_DIR", (server_.Dir() + "/data").c_str(), 1);
    Start();
  }
  void TearDown() override {
    if (server_.Running()) Stop();
    unsetenv("MP_DATA_DIR");
  }
  void Start() {
    ASSERT_TRUE(server_.StartAndWait()) << server_.Output();
    ASSERT_TRUE(server_.WaitForOutput(ServerProcess::ReadyLine));
    token_ = server_.Login("zakharova");
    ASSERT_FALSE(token_.empty());
  }
  void Stop() {
    server_.Send("halt");
    EXPECT_EQ(server_.WaitExit(), 0);
  }

  // Writes a file beside the server; its path.
  std::string File(const std::string& name, const std::string& content) const {
    const std::string path = server_.Dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Types "import <kind> <path>" and returns the answer line (UTF-8, without its stamp).
  std::string Import(const std::string& kind, const std::string& path) {
    const std::size_t from = server_.OutputSize();
    server_.Send("import " + kind + " " + path);
    const std::string start = "Импорт " + kind + " из " + path;
    EXPECT_TRUE(server_.WaitForOutput(start, 60s, from)) << server_.Output().substr(from);
    EXPECT_TRUE(server_.WaitForOutput("\n", 5s, server_.Output().find(start, from)));
    const std::string output = server_.Output();
    const std::size_t at = output.find(start, from);
    return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
  }
  THttpAnswer Sku(const std::string& scancode) const { return server_.Get(token_, "sku?scancode=" + scancode); }

  ServerProcess server_;
  std::string token_;
};

}  // namespace

// JSON shaped as GET sku answers and CSV from a spreadsheet each replace the whole
// catalogue; what is served afterwards is what was imported, byte for byte, also after a
// restart.
TEST_F(OwnData, GoodsImportedFromJsonAndCsvAreServedAndKept) {
  const std::vector<std::string> demo = DemoScanCodes();
  ASSERT_GE(demo.size(), 2u);
  // JSON: the demo goods' own answers but the first, which the import thus removes.
  std::string json = "{\"goods\": [\n";
  for (std::size_t i = 1; i < demo.size(); ++i)
    json += (i > 1 ? ",\n" : "") + Golden("sku/" + demo[i] + ".json");
  const std::string jsonPath = File("goods.json", json + "\n]}\n");
  EXPECT_EQ(Import("goods", jsonPath), "Импорт goods из " + jsonPath + ": записей " + std::to_string(demo.size() - 1));
  EXPECT_EQ(Sku(demo[0]).status, 404);
  for (std::size_t i = 1; i < demo.size(); ++i) EXPECT_EQ(Sku(demo[i]).body, Golden("sku/" + demo[i] + ".json"));

  const std::string csvPath = File("goods.csv", "\xEF\xBB\xBF" + CsvHeader + CsvGood("100", "Кресло") +
                                                    CsvGood("200", "\"Стол \"\"Лофт\"\", дуб\""));
  EXPECT_EQ(Import("goods", csvPath), "Импорт goods из " + csvPath + ": записей 2");
  EXPECT_TRUE(server_.WaitForLogMessage("Импорт goods из " + csvPath + ": записей 2"));
  EXPECT_EQ(Sku(demo[1]).status, 404);
  EXPECT_EQ(Sku("100").body, SkuAnswer("100", "Кресло"));
  EXPECT_EQ(Sku("200").body, SkuAnswer("200", R"(Стол \"Лофт\", дуб)"));
  // The saved orders name goods the catalogue no longer has: the list shows them as the
  // order route does, by their scan codes alone.
  const std::string orders = server_.Get(token_, "orders").body;
  EXPECT_EQ(orders.find("ТКАНЬ"), std::string::npos);
  EXPECT_NE(orders.find(R"("sku":{"scancode":"2103201591693","name":"","rest":"")"), std::string::npos);

  Stop();
  Start();
  EXPECT_EQ(Sku("100").body, SkuAnswer("100", "Кресло"));
  EXPECT_EQ(Sku(demo[1]).status, 404);
}

// A bad file is refused with its line (and member) and the reason; the goods stay.
TEST_F(OwnData, BadGoodsFileIsRefusedWithItsLineAndChangesNothing) {
  const std::string demo = DemoScanCodes()[0];
  const std::string before = Sku(demo).body;
  ASSERT_FALSE(before.empty());
  struct TCase { const char* name; std::string file, content, reason; };
  const TCase cases[] = {
      {"unknown CSV column", "a.csv", "scancode,nam\n1,x\n", "строка 1, поле \"nam\": неизвестное поле"},
      {"missing CSV column", "b.csv", "scancode\n1\n", "строка 1, поле \"name\": нет такого поля"},
      {"repeated scan code", "c.csv", CsvHeader + CsvGood("1", "a") + CsvGood("2", "b") + CsvGood("1", "c"),
       "строка 4, поле \"scancode\": такое значение уже было в строке 2"},
      {"empty scan code", "d.csv", CsvHeader + CsvGood("1", "a") + CsvGood("", "b"),
       "строка 3, поле \"scancode\": пустое значение"},
      {"text code page 1251 lacks", "e.csv", CsvHeader + CsvGood("1", "a") + CsvGood("2", "日本"),
       "строка 3, поле \"name\": символ, которого нет в кодировке 1251"},
      {"JSON number for a text", "f.json", "{\"goods\":[\n" + Golden("sku/" + demo + ".json") + ",\n{\"scancode\":5}]}",
       "строка 3, поле \"scancode\": ожидалась строка, а не число"},
      {"JSON unknown top member", "g.json", "{\"goods\":[],\n\"sku\":[]}", "строка 2, поле \"sku\": неизвестное поле"},
      {"broken JSON", "h.json", "{\"goods\":[\n{\"scancode\":\"1\"\n]}", "строка 3: ожидалась запятая или }"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File(c.file, c.content);
    EXPECT_EQ(Import("goods", path), "Импорт goods из " + path + " не выполнен: " + c.reason);
  }
  const std::string missing = server_.Dir() + "/no-such.csv";
  EXPECT_NE(Import("goods", missing).find("не выполнен: не могу прочитать файл (No such file or directory)"),
            std::string::npos);
  EXPECT_EQ(Sku(demo).body, before);
  Stop();
  Start();
  EXPECT_EQ(Sku(demo).body, before);
}

// Requests during an import of 100,000 goods see the old catalogue or the new one, and
// none fails.
TEST_F(OwnData, SkuNeverFailsDuringALargeImport) {
  const std::string demo = DemoScanCodes()[0];
  const std::string before = Sku(demo).body;
  std::string csv = CsvHeader + CsvGood(demo, "Новый");
  for (int i = 0; i < 100000; ++i) csv += CsvGood(std::to_string(91000000 + i), "Товар");
  const std::string path = File("large.csv", csv);
  const std::string after = SkuAnswer(demo, "Новый");

  std::atomic<bool> done{false};
  std::atomic<int> requests{0}, wrong{0};
  std::thread reader([&] {
    while (!done) {
      const THttpAnswer answer = Sku(demo);
      ++requests;
      if (answer.status != 200 || (answer.body != before && answer.body != after)) ++wrong;
    }
  });
  const std::string answer = Import("goods", path);
  done = true;
  reader.join();
  EXPECT_EQ(answer, "Импорт goods из " + path + ": записей 100001");
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(requests, 0);
  EXPECT_EQ(Sku(demo).body, after);
  EXPECT_EQ(Sku("91099999").status, 200);
}

// Buyers from JSON shaped as the buyer routes answer them and from CSV: every route
// answers from the imported set, byte for byte, also after a restart; a bad file (a card
// twice) changes nothing.
TEST_F(OwnData, BuyersImportedAreServedAndKept) {
  const std::string orlova =
      R"({"card":"2701300000017","fio":"Орлова Вера Павловна","birthDay":"19810312","active":"1",)"
      R"("discountProc":"5.0","phone":"9031112200","email":"orlova@example.com","vipGroup":""})";
  const std::string gusev =
      R"({"card":"2701300000024","fio":"Гусев Олег Ильич","birthDay":"","active":"1",)"
      R"("discountProc":"0.0","phone":"9031112200","email":"","vipGroup":"VIP"})";
  const std::string jsonPath = File("buyers.json", "{\"buyers\": [\n" + orlova + ",\n" + gusev + "\n]}");
  EXPECT_EQ(Import("buyers", jsonPath), "Импорт buyers из " + jsonPath + ": записей 2");
  const auto check = [&] {
    EXPECT_EQ(server_.Get(token_, "buyer/card?card=2701300000017").body, orlova);
    EXPECT_EQ(server_.Get(token_, "buyer/phone?phone=9031112200").body, "{\"buyers\":[" + orlova + "," + gusev + "]}");
    EXPECT_EQ(server_.Get(token_, "buyers?fio=%D0%93%D1%83%D1%81").body, "{\"buyers\":[" + gusev + "]}");
    EXPECT_EQ(server_.Get(token_, "buyer/card?card=2701200002028").status, 404);  // a demo buyer, gone
  };
  check();

  const std::string bad = File("bad.csv", "card,fio,birthDay,active,discountProc,phone,email,vipGroup\n"
                                          "1,А,,1,0,,,\n2,Б,,1,0,,,\n1,В,,1,0,,,\n");
  EXPECT_EQ(Import("buyers", bad),
            "Импорт buyers из " + bad + " не выполнен: строка 4, поле \"card\": такое значение уже было в строке 2");
  check();
  Stop();
  Start();
  check();

  const std::string csvPath = File("buyers.csv", "fio,card,birthDay,active,discountProc,phone,email,vipGroup\r\n"
                                                 "\"Белова Ирина, дизайнер\",2701300000031,19790101,0,10.0,,,\r\n");
  EXPECT_EQ(Import("buyers", csvPath), "Импорт buyers из " + csvPath + ": записей 1");
  EXPECT_EQ(server_.Get(token_, "buyer/card?card=2701300000031").body,
            R"({"card":"2701300000031","fio":"Белова Ирина, дизайнер","birthDay":"19790101","active":"0",)"
            R"("discountProc":"10.0","phone":"","email":"","vipGroup":""})");
  EXPECT_EQ(server_.Get(token_, "buyer/card?card=2701300000017").status, 404);
}

// The discount settings from a file shaped as GET discount/info answers them: served byte
// for byte and kept; a file that breaks the shape changes nothing.
TEST_F(OwnData, SettingsImportedAreServedAndKept) {
  const std::string before = server_.Get(token_, "discount/info").body;
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  std::string settings = replaced(before, R"("discountMaxChar":"0")", R"("discountMaxChar":"12")");
  settings = replaced(settings, R"("name":"")", R"("name":"Скидка на ткани")");
  settings = replaced(settings, R"("roundDiscount":[0,)", R"("roundDiscount":[2.5,)");
  const std::string path = File("settings.json", settings);
  EXPECT_EQ(Import("settings", path), "Импорт settings из " + path + ": записей 1");
  EXPECT_EQ(server_.Get(token_, "discount/info").body, settings);

  struct TCase { const char* name; std::string content, reason; };
  const TCase cases[] = {
      {"nine round discounts", replaced(settings, "[2.5,", "["), "строка 1, поле \"roundDiscount\": нужно чисел: 10"},
      {"a flag as a number", replaced(settings, R"("bonusOn":"0")", R"("bonusOn":0)"),
       "строка 1, поле \"bonusOn\": ожидалась строка, а не число"},
      {"an unknown member", replaced(settings, "{", "{\n\"bonus\":\"1\",\n"), "строка 2, поле \"bonus\": неизвестное поле"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = File("bad.json", c.content);
    EXPECT_EQ(Import("settings", bad), "Импорт settings из " + bad + " не выполнен: " + c.reason);
  }
  EXPECT_EQ(server_.Get(token_, "discount/info").body, settings);
  Stop();
  Start();
  EXPECT_EQ(server_.Get(token_, "discount/info").body, settings);
}

// Discount orders from a file shaped as GET discount/orders answers them: positions that
// were there keep their marks, the rest comes from the file; kept across a restart; a bad
// file changes nothing.
TEST_F(OwnData, DiscountOrdersImportedKeepTheMarksOfPositionsStillThere) {
  const std::unique_ptr<TJsonBase> document = TJsonCodec::Parse(server_.Get(token_, "discount/orders").body);
  ASSERT_TRUE(document);
  TJsonBase* orders = document->Field(u"discountOrders");
  ASSERT_GE(orders->Count(), 2);
  auto* first = static_cast<TJsonObject*>(orders->Child(0));
  const std::string orderAddress = first->MemberText(u"address");
  TJsonBase* positions = first->Find(u"positions");
  ASSERT_GE(positions->Count(), 2);
  const std::string marked = static_cast<TJsonObject*>(positions->Child(0))->MemberText(u"address");
  ASSERT_EQ(server_.Post(token_, "discount/order/position/found?order=" + orderAddress + "&position=" + marked).status, 200);
  const std::string markedText = server_.Get(token_, "discount/order/position?order=" + orderAddress + "&position=" + marked).body;

  // The file: the first order with its second position's price changed; the other orders gone.
  static_cast<TJsonObject*>(positions->Child(1))->Find(u"price")->SetValue(std::u16string(u"1.00"));
  while (orders->Count() > 1) static_cast<TJsonList*>(orders)->Delete(orders->Count() - 1);
  const std::string path = File("dorders.json", TJsonCodec::Generate(document.get()));
  EXPECT_EQ(Import("dorders", path), "Импорт dorders из " + path + ": записей " + std::to_string(positions->Count()));

  const auto check = [&] {
    const std::unique_ptr<TJsonBase> now = TJsonCodec::Parse(server_.Get(token_, "discount/orders").body);
    ASSERT_TRUE(now);
    const TJsonBase* nowOrders = now->Field(u"discountOrders");
    ASSERT_EQ(nowOrders->Count(), 1);
    const TJsonBase* nowPositions = static_cast<const TJsonObject*>(nowOrders->Child(0))->Find(u"positions");
    ASSERT_EQ(nowPositions->Count(), positions->Count());
    EXPECT_EQ(static_cast<const TJsonObject*>(nowPositions->Child(1))->MemberText(u"price"), "1.00");
    EXPECT_EQ(server_.Get(token_, "discount/order/position?order=" + orderAddress + "&position=" + marked).body, markedText);
  };
  check();

  std::string bad = TJsonCodec::Generate(document.get());
  bad.replace(bad.find(R"(,"whoChecked":"")"), 16, "");
  const std::string badPath = File("bad.json", "\n" + bad);
  EXPECT_EQ(Import("dorders", badPath), "Импорт dorders из " + badPath + " не выполнен: строка 2, поле \"whoChecked\": нет такого поля");
  check();
  Stop();
  Start();
  check();
}

// ---- Photos ----

namespace {

namespace fs = std::filesystem;

// Bytes that pass for a JPEG image: its start-of-image marker, then tag.
std::string Jpeg(const std::string& tag) {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  return bytes + tag;
}

// Makes the folder dir holding these files (name -> bytes); its path.
std::string PhotoFolder(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(dir);
  for (const auto& [name, bytes] : files) std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  return dir;
}

}  // namespace

class OwnPhotos : public OwnData {
 protected:
  THttpAnswer Photo(const std::string& id) const {
    return server_.Request("GET", "/api/v1/sku/photo?photo=" + id);  // no headers, as the device asks
  }
  std::string DataDir() const { return server_.Dir() + "/data"; }
};

// A new data folder holds the embedded photos as files; a folder imported replaces the
// whole set (an id in another case is the same photo), a photo no longer in it is missing
// as an unknown one is, and a restart serves the imported set; so does the sample folder.
TEST_F(OwnPhotos, ImportedPhotosAreServedAndKept) {
  const std::string demo = ReadFileBytes(TestsDir() / "../src/assets/photos/I2109800015585.jpg");
  EXPECT_EQ(ReadFileBytes(DataDir() + "/photos/I2109800015585.jpg"), demo);
  EXPECT_TRUE(Photo("I2109800015585").body == demo);

  const std::string folder = PhotoFolder(server_.Dir() + "/shop photos",
                                         {{"I100.jpg", Jpeg("new 100")}, {"i2109800015585.JPG", Jpeg("new 585")}});
  EXPECT_EQ(Import("photos", folder), "Импорт photos из " + folder + ": записей 2");
  EXPECT_TRUE(server_.WaitForLogMessage("Импорт photos из " + folder + ": записей 2"));
  const auto check = [&] {
    const THttpAnswer photo = Photo("I100");
    EXPECT_EQ(photo.status, 200);
    EXPECT_EQ(photo.Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(photo.body, Jpeg("new 100"));
    EXPECT_EQ(Photo("I2109800015585").body, Jpeg("new 585"));
    EXPECT_EQ(Photo("i100").body, Jpeg("new 100"));
    const THttpAnswer gone = Photo("I2103203900912");  // a demo photo the folder lacks
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "");
    EXPECT_FALSE(fs::exists(DataDir() + "/photos.new"));
    EXPECT_FALSE(fs::exists(DataDir() + "/photos.old"));
  };
  check();
  Stop();
  Start();
  check();

  // An import stopped between its two renames: the next start puts the old set back.
  Stop();
  fs::rename(DataDir() + "/photos", DataDir() + "/photos.old");
  PhotoFolder(DataDir() + "/photos.new", {{"I100.jpg", Jpeg("half done")}});
  Start();
  check();

  const fs::path sample = TestsDir().parent_path() / "docs/samples/photos";
  EXPECT_EQ(Import("photos", sample.string()), "Импорт photos из " + sample.string() + ": записей 1");
  EXPECT_TRUE(Photo("I2103203202269").body == ReadFileBytes(sample / "I2103203202269.jpg"));
}

// A folder with a fault is refused, naming the file and the reason, and nothing changes;
// "--command" then exits non-zero.
TEST_F(OwnPhotos, BadFolderIsRefusedWithTheFileAndChangesNothing) {
  const std::string before = Photo("I2109800015585").body;
  const std::string good = Jpeg("good");
  struct TCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string reason;
  };
  const std::string sizeLimit = std::to_string(1024 * 1024);
  const TCase cases[] = {
      {"no photo id", {{"I1.jpg", good}, {"notes.txt", "x"}},
       "файл \"notes.txt\": имя должно быть кодом фотографии с расширением .jpg (код: латинские буквы, цифры, "
       "\"-\" и \"_\", до 128 знаков)"},
      {"a dot in the id", {{"I1.old.jpg", good}}, "файл \"I1.old.jpg\": имя должно быть"},
      {"a letter of another alphabet", {{"Фото.jpg", good}}, "файл \"Фото.jpg\": имя должно быть"},
      {"the same id in another case", {{"I1.jpg", good}, {"i1.jpg", good}},
       "файл \"i1.jpg\": у файла \"I1.jpg\" тот же код фотографии"},
      {"not a JPEG", {{"I1.jpg", good}, {"I2.jpg", "GIF89a"}}, "файл \"I2.jpg\": это не изображение JPEG"},
      {"empty", {{"I2.jpg", ""}}, "файл \"I2.jpg\": это не изображение JPEG"},
      {"too large", {{"I2.jpg", Jpeg(std::string(1024 * 1024 - 3, 'x'))}},
       "файл \"I2.jpg\": больше " + sizeLimit + " байт"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = PhotoFolder(server_.Dir() + "/bad" + std::to_string(++n), c.files);
    const std::string answer = Import("photos", folder);
    EXPECT_EQ(answer.substr(0, answer.find(c.reason)), "Импорт photos из " + folder + " не выполнен: ") << answer;
  }
  // What is no regular file: a folder, a link (even to a good photo).
  const std::string withFolder = PhotoFolder(server_.Dir() + "/sub", {{"I1.jpg", good}});
  fs::create_directory(withFolder + "/I2.jpg");
  EXPECT_EQ(Import("photos", withFolder), "Импорт photos из " + withFolder + " не выполнен: файл \"I2.jpg\": это не обычный файл");
  const std::string withLink = PhotoFolder(server_.Dir() + "/link", {{"I1.jpg", good}});
  fs::create_symlink(withLink + "/I1.jpg", withLink + "/I2.jpg");
  EXPECT_EQ(Import("photos", withLink), "Импорт photos из " + withLink + " не выполнен: файл \"I2.jpg\": это не обычный файл");
  // A folder the server cannot read says whose reading it needs.
  const std::string missing = server_.Dir() + "/missing";
  EXPECT_EQ(Import("photos", missing), "Импорт photos из " + missing + " не выполнен: не могу прочитать папку (No such file or directory): "
                                       "она должна быть доступна для чтения пользователю, от имени которого работает сервер");
  const std::string file = File("file.jpg", good);
  EXPECT_NE(Import("photos", file).find("не выполнен: не могу прочитать папку (Not a directory)"), std::string::npos);
  const std::string command = "cd '" + server_.Dir() + "' && ./mpserver --command 'import photos " + missing + "' >/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);

  const auto unchanged = [&] {
    EXPECT_TRUE(Photo("I2109800015585").body == before);
    EXPECT_EQ(Photo("I1").status, 404);
    EXPECT_FALSE(fs::exists(DataDir() + "/photos.new"));
  };
  unchanged();
  Stop();
  Start();
  unchanged();
}

// An id from a request is a name in the photos folder's index or nothing: it never reaches
// another file, and a link or a name that is no photo id in the folder is not served.
TEST_F(OwnPhotos, PhotoIdNeverLeavesThePhotosFolder) {
  const std::string longest(128, '7');
  Stop();
  PhotoFolder(DataDir() + "/photos", {{std::string("I") + longest.substr(1) + ".jpg", Jpeg("longest")},
                                      {std::string("I") + longest + ".jpg", Jpeg("too long")},
                                      {"Iplaced.jpg", Jpeg("placed")}});
  fs::create_symlink("../../photo.jpg", DataDir() + "/photos/Ilink.jpg");
  File("photo.jpg", Jpeg("outside"));
  Start();
  EXPECT_EQ(Photo(std::string("I") + longest.substr(1)).body, Jpeg("longest"));
  EXPECT_EQ(Photo("iPLACED").body, Jpeg("placed"));
  const char* escapes[] = {
      "Ilink",                        // a link in the folder
      "..%2Fmpserver.db",             // the database beside the folder
      "..%2F..%2Fphoto",              // through the folder's parent
      "%2Fetc%2Fpasswd",
      "I2109800015585%2F",
      "I2109800015585%00",            // a NUL after a known id
      "I2109800015585.jpg",           // the extension is no part of the id
      "..", ".",
  };
  for (const char* id : escapes) {
    SCOPED_TRACE(id);
    const THttpAnswer answer = Photo(id);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "");
  }
  EXPECT_EQ(Photo(std::string("I") + longest).status, 404);  // 129 characters
  EXPECT_EQ(Photo("I2109800015585").status, 200);
}

// Requests during imports get the photo of the old set or of the new one, never a failure.
TEST_F(OwnPhotos, RequestsDuringAnImportSeeTheOldSetOrTheNew) {
  std::vector<std::pair<std::string, std::string>> first, second;
  for (int i = 0; i < 300; ++i) {
    first.emplace_back(std::string("I") + std::to_string(i) + ".jpg", Jpeg("first " + std::to_string(i)));
    second.emplace_back(std::string("I") + std::to_string(i) + ".jpg", Jpeg("second " + std::to_string(i)));
  }
  const std::string one = PhotoFolder(server_.Dir() + "/first", first);
  const std::string two = PhotoFolder(server_.Dir() + "/second", second);
  ASSERT_EQ(Import("photos", one), "Импорт photos из " + one + ": записей 300");

  std::atomic<bool> done{false};
  std::atomic<int> requests{0}, wrong{0};
  std::thread reader([&] {
    while (!done) {
      const THttpAnswer answer = Photo("I7");
      ++requests;
      if (answer.status != 200 || (answer.body != Jpeg("first 7") && answer.body != Jpeg("second 7"))) ++wrong;
    }
  });
  for (const std::string& folder : {two, one, two}) EXPECT_EQ(Import("photos", folder), "Импорт photos из " + folder + ": записей 300");
  done = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(requests, 0);
  EXPECT_EQ(Photo("I299").body, Jpeg("second 299"));
}
