/*
 * Checks how single images are converted and saved, from the plain mapping of quality to encoder
 * settings up to whole commands. Two fixtures pair a temporary folder with a harness and send
 * requests by command name, so argument parsing, refusals and error texts are tested along with
 * the files written. Expected messages go through localized(), so the checks hold in either
 * language. Several refusal tests look at the folder as well as the message, since a refused
 * request must write nothing. The last test runs the invoke tool against a small mounted disk with
 * hardly any room left, to show that a failed write keeps the old picture.
 */
#include "media_convert/image_save.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/messages.h"
#include "media_fixtures.h"
#include "support/small_disk.h"

namespace mv::media {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;

const Msg kSourceKinds{"Only JPEG / PNG / WebP / AVIF can be converted",
                       "JPEG / PNG / WebP / AVIF のみ変換できます"};
// Shared by a missing x-path header and one that can't be decoded into a usable path, so callers
// can't tell the two apart.
const Msg kNoLocation{"No save location specified", "保存先が指定されていません"};
const Msg kFolderMissing{"Save folder not found", "保存先フォルダが見つかりません"};
const Msg kNoFileName{"Enter a file name before the extension",
                      "拡張子の前にファイル名を入力してください"};

// Both encoder scales run backwards: a higher quality gives a lower number. The rows fit a
// straight line over 1 to 100, rounded to the nearest integer: crf = (100 - q) * 63 / 99 and
// qscale = 1 + (100 - q) * 30 / 99. For q = 80 that is 12.7, so 13, and 7.06, so 7. Quality 100
// ends at crf 0 but qscale 1, as the JPEG scale starts at 1.
TEST(ImageQuality, MapsToEachEncodersScale) {
  struct Case {
    std::uint32_t q;
    int crf, qv;
  } cases[] = {{1, 63, 31}, {25, 48, 24}, {50, 32, 16}, {75, 16, 9}, {80, 13, 7},
               {90, 6, 4},  {95, 3, 3},   {99, 1, 1},   {100, 0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(avif_crf_for(c.q), c.crf) << c.q;
    EXPECT_EQ(jpeg_qscale_for(c.q), c.qv) << c.q;
  }
}

// Compares whole argument lists, so order counts too: ffmpeg applies options to the file that
// follows them, and the reader options have to stand before -i.
TEST(ImageConversionArgs, ReadPercentNamesLiterallyAndWriteOnePicture) {
  using V = std::vector<std::string>;
  // There is no percent sign in this input name, so no reader is forced. JPEG output uses 4:2:0
  // chroma, which wants even sides, hence the scale filter: a width of 101 becomes trunc(101/2)*2
  // = 100. At the other end, -update 1 makes ffmpeg take the output name as one file, not as a
  // numbered pattern.
  EXPECT_EQ(
      image_conversion_args("file:/a.png", "png", "file:/b.jpg", "jpeg", 80),
      (V{"-y", "-i", "file:/a.png", "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuvj420p",
         "-c:v", "mjpeg", "-q:v", "7", "-frames:v", "1", "-update", "1", "file:/b.jpg"}));
  // A "%d" in the input would make ffmpeg look for numbered files. Forcing image2 with
  // pattern_type none makes it open exactly this name. WebP takes the quality as it is, without a
  // scale of its own.
  EXPECT_EQ(image_conversion_args("file:/a%d.jpg", "jpg", "file:/b.webp", "webp", 80),
            (V{"-y", "-f", "image2", "-pattern_type", "none", "-i", "file:/a%d.jpg", "-c:v",
               "libwebp", "-quality", "80", "-compression_level", "4", "-frames:v", "1", "-update",
               "1", "file:/b.webp"}));
  // AVIF sources are not read by the image2 reader.
  EXPECT_EQ(image_conversion_args("file:/a%d.avif", "avif", "file:/b.avif", "avif", 80),
            (V{"-y", "-i", "file:/a%d.avif", "-c:v", "libaom-av1", "-still-picture", "1", "-crf",
               "13", "-cpu-used", "6", "-frames:v", "1", "-update", "1", "file:/b.avif"}));
  // The percent sign alone is enough to force the literal reader, even where "%1" is not a
  // complete number pattern. The PNG encoder has no quality setting, so the 1 passed here shows up
  // nowhere in the list.
  EXPECT_EQ(image_conversion_args("file:/a%1.png", "png", "file:/b.png", "png", 1),
            (V{"-y", "-f", "image2", "-pattern_type", "none", "-i", "file:/a%1.png", "-c:v", "png",
               "-frames:v", "1", "-update", "1", "file:/b.png"}));
}

// Drives the conversion command through the harness rather than calling the converter directly, so
// the checks made before ffmpeg starts are covered as well.
class ImageConversion : public ::testing::Test {
 protected:
  // The quality is passed on unchecked, which lets tests send values outside 1 to 100 and see how
  // the command copes.
  Result<Answer> convert(const fs::path& in, const fs::path& out, const std::string& format,
                         std::uint32_t quality) {
    return h.invoke("convert_image_file", {{"input", in.string()},
                                           {"output", out.string()},
                                           {"format", format},
                                           {"quality", quality}});
  }
  TempDir dir;
  Harness h;
};

// Runs real conversions and looks at the results with ffprobe. The rows also cover format names in
// mixed case and qualities of 0 and 250, which must still give a picture instead of an error.
TEST_F(ImageConversion, ConvertsToEachTarget) {
  // An odd size on purpose: JPEG output drops to 100x50, while the other three formats keep
  // 101x51. The upper-case extension and the "%d" test the source name at the same time.
  auto src = test::make_image(dir / "photo%d.JPG", 101, 51);
  struct Case {
    const char* out;
    const char* format;
    std::uint32_t quality;
    const char* codec;
    int w, h;
  } cases[] = {{"o%d.jpg", "JPG", 0, "mjpeg", 100, 50},
               {"o.png", "png", 80, "png", 101, 51},
               {"o.webp", "WebP", 250, "webp", 101, 51},
               {"o.avif", "avif", 80, "av1", 101, 51}};
  for (const auto& c : cases) {
    auto r = convert(src, dir / c.out, c.format, c.quality);
    ASSERT_TRUE(r.ok()) << c.out << ": " << r.error();
    // ffprobe would read "%d" as a pattern: look at a copy with a plain name.
    const fs::path plain = dir / ("probe" + fs::path(c.out).extension().string());
    // The JPEG and the other outputs have different extensions, so the plain copies don't collide;
    // overwriting merely keeps the step independent of that.
    fs::copy_file(dir / c.out, plain, fs::copy_options::overwrite_existing);
    EXPECT_EQ(test::probe_codecs(plain), c.codec) << c.out;
    EXPECT_EQ(test::probe_size(plain), std::make_pair(c.w, c.h)) << c.out;
  }
  // The content decides how a plainly named input is read: a JPEG named .png converts.
  fs::copy_file(dir / "o%d.jpg", dir / "jpeg.png");
  auto mislabeled = convert(dir / "jpeg.png", dir / "m.webp", "webp", 80);
  ASSERT_TRUE(mislabeled.ok()) << mislabeled.error();
  // A "%d" in a name named one file: no numbered files appeared.
  EXPECT_FALSE(fs::exists(dir / "o1.jpg"));
  // Had the source been written or read as a numbered pattern, the first picture would have been
  // called photo1.JPG.
  EXPECT_FALSE(fs::exists(dir / "photo1.JPG"));
}

// Each row breaks one rule and expects that rule's own message. The GIF and the file named just
// ".png" do exist, so they are turned down for their kind and not as missing.
TEST_F(ImageConversion, RefusesInOrderWithoutWriting) {
  auto png = test::make_image(dir / "in.png", 8, 8);
  auto gif = dir.write("in.gif", "GIF89a");
  auto dot = dir.write(".png", "x");
  // A second name for the same file. Comparing path strings would let it through, and ffmpeg would
  // then overwrite the picture it is still reading; the check has to recognise the same file under
  // both names.
  fs::create_hard_link(png, dir / "same.png");
  struct Case {
    fs::path in, out;
    std::string format;
    Msg msg;
  } cases[] = {
      {dir / "missing.png",
       dir / "o.jpg",
       "jpeg",
       {"Source image not found", "変換元の画像が見つかりません"}},
      {gif, dir / "o.jpg", "jpeg", kSourceKinds},
      {dot, dir / "o.jpg", "jpeg", kSourceKinds},
      {png, dir / "o.gif", "gif", {"Unsupported format", "未対応の形式です"}},
      // Stray typing over the suggested name: a hidden file nobody meant to make.
      {png, dir / "..webp", "webp", kNoFileName},
      {png, dir / ".jpg", "jpeg", kNoFileName},
      {png, dir / "nofolder/o.jpg", "jpeg", kFolderMissing},
      {png,
       png,
       "png",
       {"The output must be a different file from the input",
        "出力先は入力と別のファイルにしてください"}},
      {png,
       dir / "same.png",
       "png",
       {"The output must be a different file from the input",
        "出力先は入力と別のファイルにしてください"}},
  };
  for (const auto& c : cases) {
    auto r = convert(c.in, c.out, c.format, 80);
    ASSERT_FALSE(r.ok()) << c.out;
    EXPECT_EQ(r.error(), localized(c.msg)) << c.out;
  }
  EXPECT_FALSE(fs::exists(dir / "o.jpg"));
  // A refused name must not leave an empty file behind, and a missing folder is reported, not
  // created.
  EXPECT_FALSE(fs::exists(dir / "..webp"));
  EXPECT_FALSE(fs::exists(dir / ".jpg"));
  EXPECT_FALSE(fs::exists(dir / "nofolder"));
  // The source was given as its own output twice, once by name and once by hard link, so an early
  // open for writing would have emptied it.
  EXPECT_GT(fs::file_size(png), 0u);
}

// The extension passes the early checks, so the error comes from the conversion itself. What
// ffmpeg says varies, so only the fixed part is compared: filling the placeholder with an empty
// string leaves the text before it, which works because the placeholder stands last in both
// languages.
TEST_F(ImageConversion, ReportsFfmpegsFailure) {
  auto broken = dir.write("broken.png", "not a png");
  auto r = convert(broken, dir / "o.jpg", "jpeg", 80);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with(
      localized({"Image conversion failed: {}", "画像変換に失敗しました: {}"}, "")))
      << r.error();
}

class ImageSaving : public ::testing::Test {
 protected:
  // The picture travels as the raw request body and the target path in the x-path header. The
  // header is sent as given, so callers do their own percent-encoding.
  Result<Answer> save_bytes(const std::string& header, const std::string& bytes = "PNGDATA") {
    return h.invoke_bytes("save_image_bytes", Bytes(bytes.begin(), bytes.end()),
                          {{"x-path", header}});
  }
  TempDir dir;
  Harness h;
};

TEST_F(ImageSaving, SaveImageBytesDecodesThePercentEncodedPath) {
  fs::create_directory(dir / "sub dir");
  const std::string base = dir.path().string();
  std::string encoded;
  // Only slashes need encoding here, for instance "/tmp/x" becomes "%2Ftmp%2Fx"; the other
  // characters of the folder path go through unchanged.
  for (char c : base) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  // "%20" must turn into a space while "+" stays a plus sign. Form-style decoding would save the
  // picture as "a b c.png".
  auto r = save_bytes(encoded + "%2Fsub%20dir%2Fa%20b+c.png");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::read_file(dir / "sub dir/a b+c.png"), "PNGDATA");

  // Saving again replaces the content.
  ASSERT_TRUE(save_bytes(encoded + "%2Fsub%20dir%2Fa%20b+c.png", "NEW").ok());
  EXPECT_EQ(test::read_file(dir / "sub dir/a b+c.png"), "NEW");
}

TEST_F(ImageSaving, SaveImageBytesRefusesBadHeaders) {
  const std::string base = (dir / "x").string();
  // In order: escapes cut short after no digit and after one, an escape that isn't hex, a path
  // that decodes to blanks only, an empty one, a byte that isn't valid UTF-8, and a raw control
  // character.
  for (const std::string header :
       {base + "%", base + "%4", base + "%zz.png", std::string("%20%09 "), std::string(""),
        base + "%FF.png", base + "\x01.png"}) {
    auto r = save_bytes(header);
    ASSERT_FALSE(r.ok()) << header;
    EXPECT_EQ(r.error(), localized(kNoLocation)) << header;
  }
  // No header at all gets the same answer as a broken one.
  auto missing = h.invoke_bytes("save_image_bytes", Bytes{1, 2, 3});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), localized(kNoLocation));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The request has neither raw bytes nor an x-path header. The message about the data shows that
// the body is checked before the path.
TEST_F(ImageSaving, SaveImageBytesRefusesAJsonBodyFirst) {
  InvokeRequest request{.command = "save_image_bytes",
                        .body = json{{"data", {1, 2}}},
                        .headers = {},
                        .resolver = Resolver({})};
  auto r = h.invoke_request(std::move(request));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized({"Invalid image data format", "画像データの形式が不正です"}));
}

TEST_F(ImageSaving, SaveImageFileWritesTheByteArray) {
  auto ok =
      h.invoke("save_image_file", {{"path", (dir / "a.png").string()}, {"data", {1, 2, 255}}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  // 255 is the largest value a byte can hold, and it has to arrive unchanged, not as text or a
  // signed number.
  EXPECT_EQ(test::read_file(dir / "a.png"), std::string("\x01\x02\xFF"));

  auto empty =
      h.invoke("save_image_file", {{"path", (dir / "b.png").string()}, {"data", json::array()}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), localized({"The image data is empty", "画像データが空です"}));

  auto folder =
      h.invoke("save_image_file", {{"path", (dir / "none/b.png").string()}, {"data", {1}}});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), localized(kFolderMissing));
  EXPECT_FALSE(fs::exists(dir / "none"));

  // An empty path reaches the general save error here, unlike the bytes command, which answers
  // that no location was given.
  auto blank = h.invoke("save_image_file", {{"path", ""}, {"data", {1}}});
  ASSERT_FALSE(blank.ok());
  EXPECT_TRUE(blank.error().starts_with(
      localized({"Couldn't save the image: {}", "画像の保存に失敗しました: {}"}, "")))
      << blank.error();

  // 256 doesn't fit in a byte. The request fails while its arguments are parsed, naming the
  // argument, instead of wrapping round to 0.
  auto bad = h.invoke("save_image_file", {{"path", (dir / "c.png").string()}, {"data", {1, 256}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("invalid args `data`"), std::string::npos) << bad.error();
}

// Stray typing over the suggested name in the save dialog leaves ".png" or "..png": both
// commands refuse a name with nothing before its extension and write nothing; a name that only
// starts with dots is a name.
TEST_F(ImageSaving, RefusesANameWithNothingBeforeItsExtension) {
  const std::string base = dir.path().string() + "/";
  for (const std::string name : {".png", "..png", ".jpg"}) {
    auto file = h.invoke("save_image_file", {{"path", base + name}, {"data", {1, 2}}});
    ASSERT_FALSE(file.ok()) << name;
    EXPECT_EQ(file.error(), localized(kNoFileName)) << name;
    std::string encoded;
    for (char c : base + name) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    auto bytes = save_bytes(encoded);
    ASSERT_FALSE(bytes.ok()) << name;
    EXPECT_EQ(bytes.error(), localized(kNoFileName)) << name;
  }
  // Has to come before the next loop, which does write files into this folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // With "...png" two dots are left before the extension, which is enough to count as a name. No
  // extension is needed either, as "noext" shows.
  for (const std::string name : {"...png", ".hidden.png", "a.png", "noext"}) {
    auto r = h.invoke("save_image_file", {{"path", base + name}, {"data", {1, 2}}});
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
  }
}

// Out of room midway, neither a save nor a conversion touches the picture it was to replace.
TEST(ImageWritesEndToEnd, OnAFullDiskThePictureStaysAsItWas) {
  // 2 MiB, enough for both small pictures before the rest is filled up.
  const auto disk = test::SmallDisk::mount(2 << 20);
  if (!disk) GTEST_SKIP() << "needs root to mount a small disk";
  TempDir dir;
  // Noise, so neither the bytes nor the encoded picture fit in what is left.
  const auto source =
      test::make_image(dir / "noise.png", 640, 480, {"-vf", "noise=alls=100:allf=t"});
  const auto photo_png = test::make_image(*disk / "photo.png", 32, 24);
  const auto photo_webp = test::make_image(*disk / "photo.webp", 32, 24);
  // Read before the disk is filled, as the reference for the comparison at the end.
  const std::string old_png = test::read_file(photo_png), old_webp = test::read_file(photo_webp);
  // Both pictures must exist by now, since only 16 KiB stay free from here on.
  ASSERT_TRUE(disk->leave_free(16 * 1024));

  // 256 KiB of data against 16 KiB of room, so the write starts and then fails partway.
  const std::string bytes = test::read_file(source).substr(0, 256 * 1024);
  // The request file lives in the ordinary temporary folder, not on the full disk. The stream is a
  // temporary that closes at the end of this statement, so the file is complete before the tool
  // reads it.
  std::ofstream(dir / "save.json")
      << json{{"path", photo_png.string()},
              {"data", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}}
             .dump();
  const auto saved =
      test::run_invoke_tool({"--json-file", (dir / "save.json").string(), "save_image_file"});
  EXPECT_EQ(saved.lines().back(), "ERR " + localized(kImageSaveFailed, os_error_text(ENOSPC)))
      << saved.out;

  const auto converted =
      test::run_invoke_tool({"convert_image_file", json{{"input", source.string()},
                                                        {"output", photo_webp.string()},
                                                        {"format", "webp"},
                                                        {"quality", 90}}
                                                       .dump()});
  EXPECT_EQ(converted.exit_code, 1) << converted.out;
  EXPECT_TRUE(converted.lines().back().starts_with(
      "ERR " + localized({"Image conversion failed: {}", "画像変換に失敗しました: {}"}, "")))
      << converted.out;

  // Compared with == inside EXPECT_TRUE so that a failure doesn't print the binary content of both
  // pictures.
  EXPECT_TRUE(test::read_file(photo_png) == old_png) << "photo.png changed";
  EXPECT_TRUE(test::read_file(photo_webp) == old_webp) << "photo.webp changed";
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(disk->path())) {
    names.insert(e.path().filename().string());
  }
  // An exact set, so a half-written temporary file left on the disk fails the test too.
  EXPECT_EQ(names, (std::set<std::string>{"filler", "photo.png", "photo.webp"}));
}

}  // namespace
}  // namespace mv::media
