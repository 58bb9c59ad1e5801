/*
 * Pins the JSON text made from a ClipboardItem and the mapping between ContentType and its stored
 * text. The JSON tests compare the whole dumped string, so a change in member order, spelling or
 * null handling fails them. The mapping test reads stored texts first, then sends the four types
 * through to_string and back.
 */
#include "core/db/models.h"

#include <gtest/gtest.h>

namespace vemra {
namespace {

TEST(ClipboardItemJson, TextItemWritesEightMembersInOrderWithNulls) {
  ClipboardItem item;
  item.id = 7;
  item.content_type = ContentType::text;
  item.content_text = "héllo \"quoted\"";
  item.hash = "abc";
  item.created_at = 1700000000;
  item.byte_size = 16;
  EXPECT_EQ(to_json(item).dump(), R"({"id":7,"contentType":"text","contentText":"héllo \"quoted\"","contentBlob":null,)"
                                  R"("sourceApp":null,"hash":"abc","createdAt":1700000000,"byteSize":16})");
}

TEST(ClipboardItemJson, ImageItemWritesBytesAsNumbers) {
  ClipboardItem item;
  item.id = 1;
  item.content_type = ContentType::image;
  item.content_text = "2x1";
  // 137 and 255 do not fit a signed char, so they would come out negative if the bytes were
  // written as signed values.
  item.content_blob = std::vector<std::uint8_t>{0, 137, 255};
  item.source_app = "org.gimp.GIMP";
  item.hash = "h";
  item.created_at = 5;
  item.byte_size = 3;
  EXPECT_EQ(to_json(item).dump(), R"({"id":1,"contentType":"image","contentText":"2x1","contentBlob":[0,137,255],)"
                                  R"("sourceApp":"org.gimp.GIMP","hash":"h","createdAt":5,"byteSize":3})");
}

TEST(ContentTypeMapping, StoredTextsMapBackAndUnknownIsText) {
  struct Case {
    const char* stored;
    ContentType expected;
  };
  // "Image" differs from a known text only in case, so matching is case-sensitive and falls back
  // to text.
  for (const auto& c :
       {Case{"text", ContentType::text}, Case{"image", ContentType::image}, Case{"html", ContentType::html},
        Case{"rtf", ContentType::rtf}, Case{"Image", ContentType::text}, Case{"", ContentType::text}}) {
    EXPECT_EQ(content_type_from_string(c.stored), c.expected) << c.stored;
  }
  for (auto type : {ContentType::text, ContentType::image, ContentType::html, ContentType::rtf}) {
    EXPECT_EQ(content_type_from_string(to_string(type)), type);
  }
}

}  // namespace
}  // namespace vemra
