// Reading records while a station writes them: a read that crosses one of
// its record writes is taken again, and records it appends meanwhile are
// read too. A file layer over real files plays the station.
#include "dbtool/record_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/linux_files.h"
#include "platform/scratch_dir.h"

namespace quor {
namespace {

constexpr int kSize = 10;

// Real files; onRead sees every read (its offset, the bytes it got) and may
// change them or the file, as a station writing at that moment would.
class BusyFiles : public FileSystem {
 public:
  std::function<void(int64_t offset, uint8_t* bytes, size_t got)> onRead;

  int Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    std::unique_ptr<File> real;
    int rc = base_.Open(path, mode, &real);
    if (rc == kDosOk) *file = std::make_unique<BusyFile>(std::move(real), this);
    return rc;
  }
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  int Rename(const std::string& from, const std::string& to) override { return base_.Rename(from, to); }
  int Remove(const std::string& path) override { return base_.Remove(path); }
  int FolderStatus(const std::string& folder) override { return base_.FolderStatus(folder); }
  int SyncFolder(const std::string& folder) override { return base_.SyncFolder(folder); }
  int DiskRoom(const std::string& path, DiskSpace* space) override { return base_.DiskRoom(path, space); }

 private:
  class BusyFile : public File {
   public:
    BusyFile(std::unique_ptr<File> real, BusyFiles* owner) : real_(std::move(real)), owner_(owner) {}
    int ReadAt(int64_t offset, void* buffer, size_t n, size_t* got) override {
      int rc = real_->ReadAt(offset, buffer, n, got);
      if (rc == kDosOk && owner_->onRead) owner_->onRead(offset, static_cast<uint8_t*>(buffer), *got);
      return rc;
    }
    int WriteAt(int64_t offset, const void* bytes, size_t n, size_t* put) override {
      return real_->WriteAt(offset, bytes, n, put);
    }
    int Append(const void* bytes, size_t n) override { return real_->Append(bytes, n); }
    int Size(int64_t* size) override { return real_->Size(size); }
    int Sync() override { return real_->Sync(); }
    int Close() override { return real_->Close(); }
    const std::string& Path() const override { return real_->Path(); }

   private:
    std::unique_ptr<File> real_;
    BusyFiles* owner_;
  };
  LinuxFileSystem base_;
};

std::string Records() { return "HEADER....record 01.record 02.record 03."; }

std::string RecordText(const RecordImage& image, int32_t r) {
  return std::string(reinterpret_cast<const char*>(image.Record(r)), kSize);
}

TEST(RecordReaderTest, ATornReadIsTakenAgain) {
  ScratchDir scratch;
  WriteFileBytes("F.DAT", Records());
  struct Case {
    const char* name;
    int tornReads;  // reads of record 2 that meet a write half done
    bool settled;
  };
  const Case kCases[] = {
      {"calm", 0, true}, {"one torn read", 1, true}, {"two torn reads", 2, true}, {"torn at every read", 1000, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BusyFiles files;
    int reads = 0;
    files.onRead = [&](int64_t offset, uint8_t* bytes, size_t got) {
      if (offset != 2 * kSize || got < kSize || reads++ >= c.tornReads) return;
      for (int i = kSize / 2; i < kSize; ++i) bytes[i] = static_cast<uint8_t>('a' + reads % 26);
    };
    RecordImage image;
    ASSERT_EQ(ReadRecords(files, "F.DAT", kSize, &image), kDosOk);
    EXPECT_EQ(image.whole, 4);
    EXPECT_EQ(image.partialBytes, 0);
    EXPECT_EQ(RecordText(image, 1), "record 01.");
    EXPECT_EQ(RecordText(image, 3), "record 03.");
    if (c.settled) {
      EXPECT_TRUE(image.unsettled.empty());
      EXPECT_EQ(RecordText(image, 2), "record 02.");
    } else {
      EXPECT_EQ(image.unsettled, std::vector<int32_t>{2});
    }
  }
}

TEST(RecordReaderTest, RecordsAppendedWhileReadingAreReadToo) {
  ScratchDir scratch;
  WriteFileBytes("F.DAT", Records());
  BusyFiles files;
  bool appended = false;
  files.onRead = [&](int64_t offset, uint8_t*, size_t) {
    if (appended || offset != 3 * kSize) return;
    appended = true;
    // The station stores record 4, and is in the middle of record 5.
    std::unique_ptr<File> file;
    LinuxFileSystem real;
    ASSERT_EQ(real.Open("F.DAT", OpenMode::kAppend, &file), kDosOk);
    ASSERT_EQ(file->Append("record 04.recor", 15), kDosOk);
    file->Close();
  };
  RecordImage image;
  ASSERT_EQ(ReadRecords(files, "F.DAT", kSize, &image), kDosOk);
  EXPECT_EQ(image.whole, 5);
  EXPECT_EQ(RecordText(image, 4), "record 04.");
  EXPECT_EQ(image.partialBytes, 5);
  EXPECT_TRUE(image.unsettled.empty());

  EXPECT_EQ(ReadRecords(files, "MISSING.DAT", kSize, &image), kDosFileNotFound);
  WriteFileBytes("SHORT.DAT", "HEAD");
  ASSERT_EQ(ReadRecords(files, "SHORT.DAT", kSize, &image), kDosOk);
  EXPECT_EQ(image.whole, 0);
  EXPECT_EQ(image.partialBytes, 4);
}

}  // namespace
}  // namespace quor
