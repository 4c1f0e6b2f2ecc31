/*
 * Checks the reader that serves loose data files as byte streams. The fixture creates a temporary
 * game folder, makes it the current one and puts the previous one back afterwards; the tests write
 * a file there and open it by its name relative to that folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/files/file.h"
#include "property/file_byte_stream.h"
#include "property/user_data.h"
#include "support/byte_writer.h"

using namespace NamespaceProperty;
using testsupport::ByteWriter;

namespace {

struct Node {
  char lodLevel = 0;
};

// A game folder of its own with one schema file as a loose file.
class LooseSchemaFile : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("kn_property_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_ / "data" / "index");
    // The game folder is shared by the whole process, so it is kept for TearDown; otherwise later
    // tests would look in a deleted folder.
    previous_ = platform::GetGameFolder();
    platform::SetGameFolder(folder_.string() + "/");
  }
  void TearDown() override {
    platform::SetGameFolder(previous_);
    std::filesystem::remove_all(folder_);
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::path folder_;
  std::string previous_;
};

TEST_F(LooseSchemaFile, SchemaFileIsReadThroughTheDataFileStream) {
  ByteWriter schema;
  schema.U32(1).PrefixedString("lodLevel").U32(0);
  Write("data/index/CMeshNode.017", schema.bytes);
  TSchemaObject<Node> table;
  table.AddProperty<char>("lodLevel", KN_PROPERTY_OFFSET(Node, lodLevel));
  std::unique_ptr<IByteReader> reader = OpenDataByteReader("data/index/CMeshNode.017");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->GetSize(), schema.Size());
  ASSERT_TRUE(table.ReadSchema(reader.get()));
  // The file gives lodLevel type code 0 while the table declares a char. The entry therefore gets
  // the skipping form of the file's type, so its bytes are passed over and the field is left
  // alone.
  EXPECT_EQ(table.Find("lodLevel")->readCode, kTypeInt + kReadSkipBase);
  EXPECT_EQ(reader->Remaining(), 0u);
  EXPECT_EQ(OpenDataByteReader("data/index/CMeshNode.016"), nullptr);
}

TEST_F(LooseSchemaFile, ShortReadsAndSeeksPastTheEndFail) {
  Write("data/index/short", {1, 2, 3});
  std::unique_ptr<IByteReader> reader = OpenDataByteReader("data/index/short");
  ASSERT_NE(reader, nullptr);
  uint32_t value;
  // Only 3 of the 4 bytes exist. Neither this read nor the seek below may move the position: the
  // later step of 1 from the start finds the byte 2.
  EXPECT_FALSE(ReadU32(*reader, value));
  EXPECT_FALSE(reader->Seek(4, kSeekBegin));
  ASSERT_TRUE(reader->Seek(1, kSeekCurrent));
  uint8_t byte;
  ASSERT_TRUE(ReadU8(*reader, byte));
  EXPECT_EQ(byte, 2);
  EXPECT_EQ(reader->Remaining(), 1u);
}

}  // namespace
