// Kernel files: names, dispositions, the client's credentials, the kinds of
// file that open, reads at offsets and the end of file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kernel_test_support.h"
#include "nt/io_manager.h"

namespace {

// Gives each test its own directory under /tmp. Files under test go through the kernel calls,
// while writeFile prepares them with plain POSIX calls, so a fixture file does not depend on the
// code being tested.
class KernelFileTest : public ::testing::Test {
 protected:
  // mkdtemp makes the directory with mode 0700. It is widened to 0755 so that other users can pass
  // through it, and a denial in the credentials test then comes from the file's own mode.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kl_nt_files_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Opens "\??\" + path; returns the status and sets handle / information.
  NTSTATUS create(const std::string& path, ACCESS_MASK access, ULONG disposition, HANDLE* handle,
                  ULONG_PTR* information = nullptr) {
    // Each byte becomes one UTF-16 unit, which is right for ASCII paths only. The attributes point
    // to counted, and counted points into name, so both must outlive the ZwCreateFile call.
    std::u16string name = u"\\??\\" + std::u16string(path.begin(), path.end());
    UNICODE_STRING counted;
    RtlInitUnicodeString(&counted, name.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    // Synchronous I/O options require SYNCHRONIZE access, so it is added here whatever the caller
    // asks for.
    NTSTATUS s =
        ZwCreateFile(handle, access | SYNCHRONIZE, &attributes, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                     FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_SEQUENTIAL_ONLY, nullptr, 0);
    // Copied on failure too; the block starts zeroed, so a create that never fills it in reports
    // 0.
    if (information) *information = iosb.Information;
    return s;
  }
  // Closes the handle at once, but the disposition's effect on disk stays: a creating or
  // overwriting call still leaves a new or emptied file.
  NTSTATUS openStatus(const std::string& path, ACCESS_MASK access = GENERIC_READ, ULONG disposition = FILE_OPEN) {
    HANDLE h = nullptr;
    NTSTATUS s = create(path, access, disposition, &h);
    if (NT_SUCCESS(s)) ZwClose(h);
    return s;
  }
  // The mode is set by chmod because the umask would trim the one given to open. Owner 0 means
  // leave the file with the host's user; any other value becomes both its uid and its gid. A
  // failed assertion leaves this helper but not the calling test.
  void writeFile(const std::string& path, const std::string& data, uid_t owner = 0, mode_t mode = 0644) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    if (owner) {
      ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    }
  }
  std::string dir_;
};

// Runs the scope impersonating a client of the given identity.
class AsClient {
 public:
  // Impersonation belongs to the current thread, so the object must be destroyed on the thread
  // that made it. Scopes should not be nested, since the destructor reverts to the host itself and
  // not to an outer client.
  AsClient(uint32_t uid, uint32_t gid, std::vector<uint32_t> groups = {}) {
    kl::nt::ClientIdentity id{1000, uid, gid, std::move(groups)};
    token_ = kl::nt::createClientToken(id);
    PsImpersonateClient(PsGetCurrentThread(), token_, FALSE, FALSE, SecurityImpersonation);
  }
  ~AsClient() {
    // Revert first, so the thread has stopped acting through the token before this object's
    // reference to it goes.
    PsRevertToSelf();
    ObDereferenceObject(token_);
  }

 private:
  PKL_CLIENT_TOKEN token_;
};

TEST_F(KernelFileTest, DispositionsCreateOpenAndOverwriteAsAsked) {
  const std::string f = dir_ + "/voice.wav";
  HANDLE h;
  ULONG_PTR info = 99;
  EXPECT_EQ(create(f, GENERIC_READ, FILE_OPEN, &h), STATUS_OBJECT_NAME_NOT_FOUND);
  // A missing parent directory has its own status, and open-if does not create the parent.
  EXPECT_EQ(create(dir_ + "/missing/voice.wav", GENERIC_WRITE, FILE_OPEN_IF, &h), STATUS_OBJECT_PATH_NOT_FOUND);
  ASSERT_EQ(create(f, GENERIC_WRITE, FILE_OPEN_IF, &h, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, static_cast<ULONG_PTR>(FILE_CREATED));
  IO_STATUS_BLOCK iosb;
  char data[] = "0123456789";
  LARGE_INTEGER at{};
  ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, data, 10, &at, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(iosb.Information, 10u);
  ZwClose(h);
  // Open-if of an existing file keeps its bytes.
  ASSERT_EQ(create(f, GENERIC_WRITE, FILE_OPEN_IF, &h, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, static_cast<ULONG_PTR>(FILE_OPENED));
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(ZwQueryInformationFile(h, &iosb, &standard, sizeof standard, FileStandardInformation), STATUS_SUCCESS);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 10);
  ZwClose(h);
  // Create insists on a new name, so the existing file makes it fail where open-if succeeded.
  EXPECT_EQ(openStatus(f, GENERIC_WRITE, FILE_CREATE), STATUS_OBJECT_NAME_COLLISION);
  ASSERT_EQ(create(f, GENERIC_WRITE, FILE_OVERWRITE_IF, &h, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, static_cast<ULONG_PTR>(FILE_OVERWRITTEN));
  ASSERT_EQ(ZwQueryInformationFile(h, &iosb, &standard, sizeof standard, FileStandardInformation), STATUS_SUCCESS);
  // The size drops from 10 to 0, which tells overwrite-if from the open-if above.
  EXPECT_EQ(standard.EndOfFile.QuadPart, 0);
  ZwClose(h);
  ASSERT_EQ(create(f, GENERIC_WRITE, FILE_SUPERSEDE, &h, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, static_cast<ULONG_PTR>(FILE_SUPERSEDED));
  ZwClose(h);
  ASSERT_EQ(create(dir_ + "/new.raw", GENERIC_WRITE, FILE_CREATE, &h, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, static_cast<ULONG_PTR>(FILE_CREATED));
  // Without write access a handle cannot write.
  char one = 'x';
  HANDLE r;
  ASSERT_EQ(create(f, GENERIC_READ, FILE_OPEN, &r), STATUS_SUCCESS);
  // The access asked for at open decides this, as the same file was opened for writing a few steps
  // earlier.
  EXPECT_EQ(ZwWriteFile(r, nullptr, nullptr, nullptr, &iosb, &one, 1, &at, nullptr), STATUS_ACCESS_DENIED);
  ZwClose(r);
  ZwClose(h);
}

TEST_F(KernelFileTest, NamesNeedThePrefixAndAnAbsolutePath) {
  writeFile(dir_ + "/a.pcm", "x");
  std::string withBackslashes = dir_ + "/a.pcm";
  for (auto& c : withBackslashes) c = c == '/' ? '\\' : c;
  withBackslashes[0] = '/';
  EXPECT_EQ(openStatus(withBackslashes), STATUS_SUCCESS);
  UNICODE_STRING counted;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK iosb;
  HANDLE h;
  struct NameCase {
    const char16_t* name;
    NTSTATUS status;
  };
  const NameCase cases[] = {{u"/tmp/a.pcm", STATUS_OBJECT_NAME_INVALID},
                            {u"\\??\\relative\\a.pcm", STATUS_OBJECT_PATH_SYNTAX_BAD},
                            {u"\\??\\", STATUS_OBJECT_NAME_INVALID},
                            {u"\\DosDevices\\/nonexistent-dir/x", STATUS_OBJECT_PATH_NOT_FOUND}};
  for (const auto& c : cases) {
    RtlInitUnicodeString(&counted, c.name);
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    EXPECT_EQ(ZwCreateFile(&h, GENERIC_READ, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ, FILE_OPEN, 0, nullptr, 0),
              c.status);
  }
}

TEST_F(KernelFileTest, OnlyRegularFilesOpen) {
  EXPECT_EQ(openStatus(dir_), STATUS_FILE_IS_A_DIRECTORY);
  // The type check also holds for dispositions that could create or truncate, not just for a plain
  // open.
  EXPECT_EQ(openStatus(dir_, GENERIC_WRITE, FILE_OPEN_IF), STATUS_FILE_IS_A_DIRECTORY);
  EXPECT_EQ(openStatus("/dev/null"), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(openStatus("/dev/null", GENERIC_WRITE, FILE_OVERWRITE_IF), STATUS_OBJECT_TYPE_MISMATCH);
  // Nothing has the FIFO open for writing, so an ordinary blocking open for reading would hang the
  // test here.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_EQ(openStatus(fifo), STATUS_OBJECT_TYPE_MISMATCH);  // and does not block
}

TEST_F(KernelFileTest, ReadsAtAnOffsetReportShortReadsAndTheEnd) {
  const std::string f = dir_ + "/data";
  writeFile(f, "hello world");
  HANDLE h;
  ASSERT_EQ(create(f, GENERIC_READ, FILE_OPEN, &h), STATUS_SUCCESS);
  struct ReadCase {
    LONGLONG offset;
    ULONG length;
    NTSTATUS status;
    std::string data;
  };
  // The file holds 11 bytes. Asking for 64 at offset 6 yields the 5 that are left and still
  // succeeds; end of file is reported only when no byte is available, from offset 11 on.
  const ReadCase cases[] = {{6, 5, STATUS_SUCCESS, "world"},
                            {6, 64, STATUS_SUCCESS, "world"},  // short read
                            {0, 5, STATUS_SUCCESS, "hello"},
                            {11, 4, STATUS_END_OF_FILE, ""},  // at the end
                            {1000, 4, STATUS_END_OF_FILE, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    char buf[64] = {};
    IO_STATUS_BLOCK iosb{};
    // A preset that matches no expected count, so a read that forgets to store zero at the end of
    // file is caught.
    iosb.Information = 77;
    LARGE_INTEGER at;
    at.QuadPart = c.offset;
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buf, c.length, &at, nullptr), c.status);
    EXPECT_EQ(iosb.Status, c.status);
    EXPECT_EQ(iosb.Information, c.data.size());
    EXPECT_EQ(std::string(buf, iosb.Information), c.data);
  }
  // Without an offset reads follow the file position.
  char buf[8] = {};
  IO_STATUS_BLOCK iosb;
  FILE_POSITION_INFORMATION pos;
  // Starting at 4, the first read takes bytes 4 to 6 ("o w") and moves the position to 7, where
  // the second takes "orl".
  pos.CurrentByteOffset.QuadPart = 4;
  ASSERT_EQ(ZwSetInformationFile(h, &iosb, &pos, sizeof pos, FilePositionInformation), STATUS_SUCCESS);
  ASSERT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buf, 3, nullptr, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buf + 3, 3, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(std::string(buf, 6), "o worl");
  ZwClose(h);
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buf, 3, nullptr, nullptr), STATUS_INVALID_HANDLE);
}

TEST_F(KernelFileTest, EndOfFileInformationSetsTheSize) {
  const std::string f = dir_ + "/rec";
  writeFile(f, "0123456789");
  HANDLE h;
  ASSERT_EQ(create(f, GENERIC_WRITE, FILE_OPEN, &h), STATUS_SUCCESS);
  IO_STATUS_BLOCK iosb;
  FILE_END_OF_FILE_INFORMATION eof;
  // Cuts the ten bytes down to four.
  eof.EndOfFile.QuadPart = 4;
  ASSERT_EQ(ZwSetInformationFile(h, &iosb, &eof, sizeof eof, FileEndOfFileInformation), STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(ZwQueryInformationFile(h, &iosb, &standard, sizeof standard, FileStandardInformation), STATUS_SUCCESS);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 4);
  // Four bytes cannot hold the structure, and the query is refused instead of filling part of it.
  EXPECT_EQ(ZwQueryInformationFile(h, &iosb, &standard, 4, FileStandardInformation), STATUS_INFO_LENGTH_MISMATCH);
  ZwClose(h);
  // Checks by path after the close that the file itself shrank, not just the size reported through
  // the handle.
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_size, 4);
}

TEST_F(KernelFileTest, FilesOpenWithTheImpersonatedClientsCredentials) {
  if (::geteuid() != 0) {
    // Without root the host acts only for clients of its own uid.
    AsClient other(::geteuid() + 1, ::getegid());
    // Mode 0644 lets everyone read, so the denial comes from the client's identity and not from
    // the file's permissions.
    writeFile(dir_ + "/mine", "x", 0, 0644);
    EXPECT_EQ(openStatus(dir_ + "/mine"), STATUS_ACCESS_DENIED);
    return;
  }
  const std::string secret = dir_ + "/secret";
  writeFile(secret, "private", 4321, 0600);
  const std::string shared = dir_ + "/shared";
  writeFile(shared, "group", 4321, 0640);
  // writeFile gave the file group 4321; it now belongs to group 777, whose members may read but
  // not write under 0640.
  ASSERT_EQ(::chown(shared.c_str(), 4321, 777), 0);
  {
    // Neither the owner nor in group 777, so both files are closed to this client. The directory
    // is 0755 and owned by root, which allows passing through but not creating.
    AsClient stranger(1234, 1234);
    EXPECT_EQ(openStatus(secret), STATUS_ACCESS_DENIED);
    EXPECT_EQ(openStatus(secret, GENERIC_WRITE, FILE_OVERWRITE_IF), STATUS_ACCESS_DENIED);
    EXPECT_EQ(openStatus(shared), STATUS_ACCESS_DENIED);
    // Creating in a directory the client may not write to is refused too.
    EXPECT_EQ(openStatus(dir_ + "/new", GENERIC_WRITE, FILE_OPEN_IF), STATUS_ACCESS_DENIED);
  }
  {
    // Gets in only through the supplementary group, which shows that the group list is applied
    // along with uid and gid.
    AsClient member(1234, 1234, {777});
    EXPECT_EQ(openStatus(shared), STATUS_SUCCESS);
    EXPECT_EQ(openStatus(shared, GENERIC_WRITE), STATUS_ACCESS_DENIED);
  }
  {
    // Mode 0600 admits the owner. Leaving this scope must restore root, or later steps would run
    // as the client.
    AsClient owner(4321, 4321);
    EXPECT_EQ(openStatus(secret), STATUS_SUCCESS);
  }
  // The host itself (root) again, in this same thread.
  EXPECT_EQ(openStatus(secret), STATUS_SUCCESS);
  // A file a client creates belongs to that client.
  ::chmod(dir_.c_str(), 0777);
  {
    // The directory has just been opened to all, so this create succeeds with the client's own
    // rights.
    AsClient creator(1234, 1234);
    EXPECT_EQ(openStatus(dir_ + "/made", GENERIC_WRITE, FILE_CREATE), STATUS_SUCCESS);
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/made").c_str(), &st), 0);
  // Had the host created the file as itself, the owner would be 0.
  EXPECT_EQ(st.st_uid, 1234u);
}

}  // namespace
