// The runner end to end: the check image loaded twice, printing, reading and
// writing files on a mapped directory, variables that survive a second run,
// keys from a file, and the exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/spawn.h"

namespace {

using e2e::Slurp;

class Runner : public testing::Test {
 protected:
  std::string Dir, Volume;
  void SetUp () override {
    char Template[] = "/tmp/dxe-runner-XXXXXX";
    Dir = mkdtemp (Template);
    Volume = Dir + "/volume";
    mkdir (Volume.c_str (), 0755);
    std::ofstream (Volume + "/input.txt") << "hello from the host";
    std::string Copy = "cp '" CHECK_IMAGE "' '" + Volume + "/Check.efi.so'";
    ASSERT_EQ (std::system (Copy.c_str ()), 0);
  }
  void TearDown () override {
    std::string Command = "rm -rf '" + Dir + "'";
    EXPECT_EQ (std::system (Command.c_str ()), 0);
  }
  // Runs the runner with its standard input from /dev/null; Out and Err get
  // what it wrote.
  int Run (std::vector<std::string> Arguments, std::string *Out = nullptr, std::string *Err = nullptr) {
    Arguments.insert (Arguments.begin (), RUNNER);
    int Status = e2e::Spawn (Arguments, Dir + "/stdout", Dir + "/stderr");
    EXPECT_NE (Status, -1) << "the runner did not start";
    if (Out) {
      *Out = Slurp (Dir + "/stdout");
    }
    if (Err) {
      *Err = Slurp (Dir + "/stderr");
    }
    return Status;
  }
};

TEST_F (Runner, HelpNamesEveryOption) {
  std::string Out;
  ASSERT_EQ (Run ({"--help"}, &Out), 0);
  for (const char *Option : {"--fs", "--read-only-fs", "--disk", "--vars", "--keys", "--driver", "--runs", "--transcript",
                             "--screen", "--debug-port", "--real-time", "--virtual-time", "--help", "--cpus", "Exit status"}) {
    EXPECT_NE (Out.find (Option), std::string::npos) << Option;
  }
}

TEST_F (Runner, TwoLoadsPrintReadAndWriteFilesAndVariablesSurviveTheNextRun) {
  std::string Vars = Dir + "/vars.bin";
  std::string Image = Volume + "/Check.efi.so";
  std::string Out, Err;
  ASSERT_EQ (Run ({"--fs", Volume, "--vars", Vars, "--runs", "2", "--transcript", Dir + "/t.txt", Image, "alpha"}, &Out,
                  &Err),
             0)
    << Err;
  // Each load is a fresh copy: its own global counts one run.
  EXPECT_NE (Out.find ("copy run 1, stored run 1"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("copy run 1, stored run 2"), std::string::npos) << Out;
  EXPECT_EQ (Out.find ("copy run 2"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("input hello from the host"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("options \"" + Image + " alpha\""), std::string::npos) << Out;
  // The print engine ends lines with CR LF, in files too.
  EXPECT_EQ (Slurp (Volume + "/output.txt"), "run 1\r\nrun 2\r\n");
  EXPECT_NE (Slurp (Dir + "/t.txt").find ("stored run 2\r\n"), std::string::npos);

  ASSERT_EQ (Run ({"--fs", Volume, "--vars", Vars, Image}, &Out, &Err), 0) << Err;
  EXPECT_NE (Out.find ("copy run 1, stored run 3"), std::string::npos) << Out;
  EXPECT_EQ (Slurp (Volume + "/output.txt"), "run 1\r\nrun 2\r\nrun 3\r\n");
  // Without the variable file nothing was kept.
  ASSERT_EQ (Run ({"--fs", Volume, Image}, &Out), 0);
  EXPECT_NE (Out.find ("stored run 1"), std::string::npos) << Out;
}

TEST_F (Runner, KeysComeFromTheKeyFileAndAnEmptyOneEndsTheRun) {
  std::string Image = Volume + "/Check.efi.so";
  std::ofstream (Dir + "/keys") << "\x1B[Bq";
  std::string Out, Err;
  ASSERT_EQ (Run ({"--fs", Volume, "--keys", Dir + "/keys", Image, "--wait"}, &Out, &Err), 0) << Err;
  EXPECT_NE (Out.find ("key 0 scan 2"), std::string::npos) << Out;  // cursor down comes first
  std::ofstream (Dir + "/none") << "";
  EXPECT_EQ (Run ({"--fs", Volume, "--keys", Dir + "/none", Image, "--wait"}, &Out, &Err), 124);
  EXPECT_NE (Err.find ("no input left to deliver"), std::string::npos) << Err;
}

TEST_F (Runner, ExitStatusFollowsTheImage) {
  std::string Image = Volume + "/Check.efi.so";
  std::string Err;
  EXPECT_EQ (Run ({"--fs", Volume, Image, "--fail"}, nullptr, &Err), 14);  // EFI_NOT_FOUND
  EXPECT_NE (Err.find ("returned status 0x800000000000000e"), std::string::npos) << Err;
  // Outside every mapped directory the image is loaded from its bytes.
  std::string Out;
  EXPECT_EQ (Run ({CHECK_IMAGE}, &Out), 0);
  EXPECT_NE (Out.find ("copy run 1"), std::string::npos);
  std::ofstream (Dir + "/junk.so") << "not an image";
  EXPECT_EQ (Run ({Dir + "/junk.so"}, nullptr, &Err), 126);
  EXPECT_EQ (Run ({"--runs", "0", Image}), 125);
  EXPECT_EQ (Run ({}), 125);
  EXPECT_EQ (Run ({"--fs", Dir + "/missing", Image}), 125);
}

// Bad input a new user gives: each case is refused before the run with a
// message naming what is wrong and a status --help documents, and nothing
// hangs (a FIFO or /dev/zero would block a reader).
TEST_F (Runner, BadFilesAndOptionsAreRefusedWithAReasonAndADocumentedStatus) {
  std::string Image = Volume + "/Check.efi.so";
  std::string Bytes = Slurp (CHECK_IMAGE);
  std::ofstream (Dir + "/head4k.so", std::ios::binary) << Bytes.substr (0, 4096);
  std::ofstream (Dir + "/head16k.so", std::ios::binary) << Bytes.substr (0, 16384);
  std::ofstream (Dir + "/junk.so") << "not an image";
  std::ofstream (Dir + "/empty.so") << "";
  std::ofstream (Dir + "/keys") << "q";
  mkdir ((Dir + "/dir").c_str (), 0755);
  ASSERT_EQ (mkfifo ((Dir + "/fifo").c_str (), 0644), 0);
  const std::string D = Dir;
  struct Row {
    const char *Note;
    std::vector<std::string> Arguments;
    int Status;
    const char *Message;
  } Rows[] = {
    // Images that are not what the DXE side can start.
    {"the first 4 KiB of an image", {D + "/head4k.so"}, 126, "lies past the end of the file"},
    {"the first 16 KiB of an image", {D + "/head16k.so"}, 126, "lies past the end of the file"},
    {"a PEI module", {PEI_IMAGE}, 126, "a PEI module"},
    {"a text file", {D + "/junk.so"}, 126, "not an image"},
    {"an empty file", {D + "/empty.so"}, 126, "empty file"},
    {"a directory as the image", {D + "/dir"}, 126, "is a directory"},
    {"a FIFO as the image", {D + "/fifo"}, 126, "is a pipe"},
    {"a missing image", {D + "/absent.so"}, 126, "does not exist"},
    // Files an option names.
    {"a directory as --keys", {"--keys", D + "/dir", Image}, 125, "is a directory"},
    {"a FIFO as --keys", {"--keys", D + "/fifo", Image}, 125, "is a pipe"},
    {"a directory as --vars", {"--vars", D + "/dir", Image}, 125, "is a directory"},
    {"a FIFO as --vars", {"--vars", D + "/fifo", Image}, 125, "is a pipe"},
    {"/dev/zero as --vars", {"--vars", "/dev/zero", Image}, 125, "not a regular file"},
    {"--vars in a missing directory", {"--vars", D + "/no/vars.bin", Image}, 125, "does not exist"},
    {"a file as --fs", {"--fs", D + "/keys", Image}, 125, "not a directory"},
    {"a directory as --disk", {"--disk", D + "/dir", Image}, 125, "cannot offer the disk"},
    {"a missing --disk", {"--disk", D + "/no.img", Image}, 125, "does not exist"},
    {"--pei with --disk", {"--pei", D + "/junk.so", "--disk", D + "/keys"}, 125, "takes no --disk"},
    {"--transcript into a missing directory", {"--transcript", D + "/no/t", Image}, 125, "cannot write"},
    {"--screen into a missing directory", {"--screen", D + "/no/s", Image}, 125, "cannot write"},
    {"--debug-port into a missing directory", {"--debug-port", D + "/no/d", Image}, 125, "cannot write"},
    {"an empty --vars", {"--vars=", Image}, 125, "--vars wants a name"},
    {"an empty image name", {""}, 125, "the image's name is empty"},
    // The PEI run takes a volume and nothing of the DXE side.
    {"an empty --pei", {"--pei="}, 125, "--pei wants a name"},
    {"--pei with --vars", {"--pei", D + "/junk.so", "--vars", D + "/v"}, 125, "takes no --vars"},
    {"--pei with --keys", {"--keys", D + "/keys", "--pei", D + "/junk.so"}, 125, "takes no --keys"},
    {"--pei with --fs", {"--pei", D + "/junk.so", "--fs", Volume}, 125, "takes no --fs"},
    {"a directory as --pei", {"--pei", D + "/dir"}, 126, "is a directory"},
    {"a FIFO as --pei", {"--pei", D + "/fifo"}, 126, "is a pipe"},
    {"an unknown board", {"--pei", D + "/junk.so", "--machine=isapc"}, 125, "--machine wants pc, q35 or microvm"},
    {"an unknown TPM", {"--pei", D + "/junk.so", "--tpm=tpm3"}, 125, "--tpm wants none, tis12, fifo or crb"},
    {"--machine without --pei", {"--machine=q35", Image}, 125, "they go with --pei only"},
    {"--tpm without --pei", {"--tpm=crb", Image}, 125, "they go with --pei only"},
    // The emulated adapter on a host TAP device.
    {"--tap on a device that cannot be opened", {"--tap=bad/name", Image}, 125, "cannot attach the TAP device bad/name"},
    {"--tap with a multicast MAC", {"--tap=tap0,01:00:5e:00:00:01", Image}, 125, "--tap wants NAME or NAME,MAC"},
    {"--tap with a short MAC", {"--tap=tap0,02:00:5e:00:01", Image}, 125, "--tap wants NAME or NAME,MAC"},
    {"--tap with a name too long", {"--tap=abcdefghijklmnop", Image}, 125, "a device name of 1 to 15"},
    {"--pei with --tap", {"--pei", D + "/junk.so", "--tap=tap0"}, 125, "takes no --tap"},
    {"an unknown S3 waking mode", {"--pei", D + "/junk.so", "--s3=8"}, 125, "--s3 wants 64, 32 or 16"},
    {"--s3 without --pei", {"--s3=64", Image}, 125, "they go with --pei only"},
    {"--cpus without --pei", {"--cpus=4", Image}, 125, "they go with --pei only"},
    {"no processor", {"--pei", D + "/junk.so", "--cpus=0"}, 125, "--cpus wants a count from 1 to 512, not '0'"},
    {"too many processors", {"--pei", D + "/junk.so", "--cpus=513"}, 125, "--cpus wants a count from 1 to 512"},
    {"a processor count that is no number", {"--pei", D + "/junk.so", "--cpus=4x"}, 125, "not '4x'"},
    {"an empty processor count", {"--pei", D + "/junk.so", "--cpus="}, 125, "--cpus wants a count"},
    {"a DXE volume for the PEI run that is missing", {"--pei", D + "/junk.so", "--dxe-volume", D + "/no/dxe.fv"}, 125,
     "cannot read the DXE volume"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    std::string Out, Err;
    EXPECT_EQ (Run (R.Arguments, &Out, &Err), R.Status) << Err;
    EXPECT_NE (Err.find (R.Message), std::string::npos) << Err;
  }
  // Nothing was made where the options pointed.
  struct stat Info;
  EXPECT_NE (stat ((D + "/v").c_str (), &Info), 0);
  EXPECT_NE (stat ((D + "/no").c_str (), &Info), 0);
}

// A variable file a rewrite would shrink is refused as it is; a link to
// one stays a link.
TEST_F (Runner, VariableFilesAreKeptWholeOrRefusedAsTheyAre) {
  std::string Image = Volume + "/Check.efi.so";
  std::string Vars = Dir + "/store.bin", Link = Dir + "/vars.bin";
  ASSERT_EQ (symlink ("store.bin", Link.c_str ()), 0);
  std::string Out, Err;
  ASSERT_EQ (Run ({"--fs", Volume, "--vars", Link, Image}, &Out, &Err), 0) << Err;
  ASSERT_EQ (Run ({"--fs", Volume, "--vars", Link, Image}, &Out, &Err), 0) << Err;
  EXPECT_NE (Out.find ("stored run 2"), std::string::npos) << Out;
  struct stat Info;
  ASSERT_EQ (lstat (Link.c_str (), &Info), 0);
  EXPECT_TRUE (S_ISLNK (Info.st_mode));

  // A volatile record appended by hand: attributes 2 (boot-service access
  // only), a GUID, a one-character name, one byte.
  std::string Stored = Slurp (Vars);
  std::string Record ("\x02\0\0\0", 4);
  Record += std::string (16, '\x11') + std::string ("\x01\0\0\0\x01\0\0\0", 8) + std::string ("V\0", 2) + "v";
  std::ofstream (Vars, std::ios::binary) << Stored + Record;
  EXPECT_EQ (Run ({"--fs", Volume, "--vars", Vars, Image}, &Out, &Err), 125);
  EXPECT_NE (Err.find ("record 2 (\"V\") is not non-volatile"), std::string::npos) << Err;
  EXPECT_EQ (Slurp (Vars), Stored + Record);
}

}  // namespace
