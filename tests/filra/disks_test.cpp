// The disk and cloud-folder listings on fixture trees: a mountinfo text, a sysfs and a by-label
// folder made by the test, and a home folder with linked and missing cloud folders.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "filra/disks.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::filra {
namespace {

namespace fs = std::filesystem;
using vx::test::write_file;

TEST(FilraMountinfo, ParsesFieldsAndOctalEscapes) {
  // The optional fields between the mount options and the lone "-" vary in number: one on the
  // first line, two on the second, none on the last. The type and source can therefore only be
  // found by looking for the dash, not by counting columns.
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 8:17 / /media/ana/My\\040Key rw,nosuid shared:5 master:1 - vfat /dev/sdb1 rw\n"
      "broken line\n"
      "31 22 0:40 / /mnt/back\\134slash rw - nfs4 nas:/export/photos rw\n";
  auto m = parse_mountinfo(text);
  // The malformed line is dropped without ending the parse, so m[2] is the mount that follows it
  // in the text.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].mount_point, "/");
  EXPECT_EQ(m[0].fstype, "ext4");
  // The kernel writes a space in a path as \040, since spaces separate the fields; octal 040 is
  // 32, the space character.
  EXPECT_EQ(m[1].mount_point, "/media/ana/My Key");
  EXPECT_EQ(m[1].major, 8u);
  EXPECT_EQ(m[1].minor, 17u);
  EXPECT_EQ(m[1].source, "/dev/sdb1");
  EXPECT_EQ(m[2].mount_point, "/mnt/back\\slash");
  // Only a backslash with three octal digits is decoded: \011 becomes a tab and \012 a newline.
  // \9xy has no octal digit and \04 stops one digit short at the end of the text, so both stay as
  // written.
  EXPECT_EQ(unescape_octal("a\\011b\\012c\\9xy\\04"), "a\tb\nc\\9xy\\04");
}

TEST(FilraMountinfo, NetworkLabels) {
  EXPECT_EQ(network_label_text("//nas/photos"), "photos - nas");
  // The label takes the last folder of the path and the host, so the share name "photos" in the
  // middle is dropped and the trailing slash adds no empty part.
  EXPECT_EQ(network_label_text("//nas/photos/2024/"), "2024 - nas");
  EXPECT_EQ(network_label_text("nas:/export/photos"), "photos - nas");
  EXPECT_EQ(network_label_text("nas:/export/photos/"), "photos - nas");
  // A host without a share, or a source with neither form, gives an empty text rather than half a
  // label.
  EXPECT_EQ(network_label_text("//nas"), "");
  EXPECT_EQ(network_label_text("nfsd"), "");
}

// A machine of fixtures: block devices in a fake sysfs, labels in a fake by-label folder.
class DiskFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(tmp_.path());
    fs::create_directories(root_ / "dev");
    for (auto d : {"sda1", "sdb1", "sr0", "sdc1"}) write_file(root_ / "dev" / d, "");
    // sysfs: sda (internal), sdb behind a USB bus node, sr0 optical and removable, sdc removable.
    auto devices = root_ / "sys/devices";
    fs::create_directories(devices / "pci0000:00/ata1/host0/block/sda/sda1");
    // sdb gets no removable file, so its expected "usb" kind can only come from the usb2 part of
    // the path its link resolves to.
    fs::create_directories(devices / "pci0000:00/0000:00:14.0/usb2/2-1/host6/block/sdb/sdb1");
    // sr0 has no partition: its link leads to the disk's own folder, which holds the removable
    // flag. The flag says 1, yet the mount is expected as "internal".
    fs::create_directories(devices / "pci0000:00/ata2/host1/block/sr0");
    fs::create_directories(devices / "pci0000:00/mmc0/block/sdc/sdc1");
    write_file(devices / "pci0000:00/ata2/host1/block/sr0/removable", "1\n");
    // The flag belongs to the disk sdc while the link 8:33 leads to the partition sdc1, so it is
    // found one folder above the link's target. No part of this path names USB.
    write_file(devices / "pci0000:00/mmc0/block/sdc/removable", "1\n");
    write_file(devices / "pci0000:00/ata1/host0/block/sda/removable", "0\n");
    auto block = root_ / "sys/dev/block";
    fs::create_directories(block);
    // Links are named major:minor, the third field of a mountinfo line; that number joins a mount
    // to its device. 8:2, the device of /home, has no link here and is still expected as
    // "internal".
    fs::create_directory_symlink(devices / "pci0000:00/ata1/host0/block/sda/sda1", block / "8:1");
    fs::create_directory_symlink(devices / "pci0000:00/0000:00:14.0/usb2/2-1/host6/block/sdb/sdb1", block / "8:17");
    fs::create_directory_symlink(devices / "pci0000:00/ata2/host1/block/sr0", block / "11:0");
    fs::create_directory_symlink(devices / "pci0000:00/mmc0/block/sdc/sdc1", block / "8:33");
    fs::create_directories(root_ / "by-label");
    // by-label names write a space as \x20 while mountinfo writes it as \040. Both forms have to
    // be decoded for "CL USB" to read the same in the label and in the path.
    fs::create_symlink(root_ / "dev/sdb1", root_ / "by-label/CL\\x20USB");
    // The root's device has a label too, but the expected name stays "Racine (/)": the fixed name
    // wins over the label.
    fs::create_symlink(root_ / "dev/sda1", root_ / "by-label/Système");

    const std::string dev = (root_ / "dev").string();
    // Of the fourteen mounts seven are to be listed. The proc, tmpfs and squashfs ones, the hidden
    // folder under the home, the docker folder and the one that is no folder drop out.
    write_file(root_ / "mountinfo", "1 0 8:1 / / rw - ext4 " + dev +
                                        "/sda1 rw\n"
                                        "2 1 0:5 / /proc rw - proc proc rw\n"
                                        "3 1 0:6 / /tmp rw - tmpfs tmpfs rw\n"
                                        "4 1 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
                                        "5 1 8:17 / /media/ana/CL\\040USB rw - vfat " +
                                        dev +
                                        "/sdb1 rw\n"
                                        "6 1 11:0 / /media/ana/DVD ro - iso9660 " +
                                        dev +
                                        "/sr0 ro\n"
                                        "7 1 8:33 / /mnt/card rw - exfat " +
                                        dev +
                                        "/sdc1 rw\n"
                                        "8 1 0:50 / /srv/photos rw - nfs4 nas:/export/photos rw\n"
                                        "9 1 0:51 / /home/ana/partage rw - cifs //srv/docs rw\n"
                                        "10 1 8:2 / /home rw - ext4 /dev/sda2 rw\n"
                                        "11 1 0:7 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                                        "12 1 8:3 / /home/ana/.cache/x rw - ext4 /dev/sda3 rw\n"
                                        "13 1 8:4 / /media/ana/gone rw - ext4 /dev/sda4 rw\n"
                                        "14 1 8:5 / /var/lib/docker rw - ext4 /dev/sda5 rw\n");
  }

  DiskSources sources() {
    DiskSources s;
    s.mountinfo = (root_ / "mountinfo").string();
    s.sys_dev_block = (root_ / "sys/dev/block").string();
    s.by_label = (root_ / "by-label").string();
    s.home = "/home/ana";
    s.user = "ana";
    s.is_directory = [this](const std::string& p) {
      stated_.insert(p);
      return p != "/media/ana/gone";
    };
    return s;
  }

  vx::test::TempDir tmp_;
  fs::path root_;
  std::set<std::string> stated_;
};

TEST_F(DiskFixture, ListsTheShownMountsWithKindsAndLabels) {
  auto disks = list_disks(sources());
  // The order is that of the mount points, not of the mountinfo text, where /home comes tenth. A
  // local disk with no label is called "Disque"; a network mount is named from its source.
  const std::vector<DiskInfo> want = {
      {"Racine (/)", "/", "internal"},
      {"Disque (/home)", "/home", "internal"},
      {"docs - srv (/home/ana/partage)", "/home/ana/partage", "network"},
      {"CL USB (/media/ana/CL USB)", "/media/ana/CL USB", "usb"},
      {"Disque (/media/ana/DVD)", "/media/ana/DVD", "internal"},
      {"Disque (/mnt/card)", "/mnt/card", "usb"},
      {"photos - nas (/srv/photos)", "/srv/photos", "network"},
  };
  EXPECT_EQ(disks, want);
  // The network mounts were never looked at; a mount that is not a folder is left out.
  EXPECT_FALSE(stated_.contains("/srv/photos"));
  // Asking about a folder on a network share can block while its server does not answer, which is
  // why these two must be listed unseen.
  EXPECT_FALSE(stated_.contains("/home/ana/partage"));
  // The path was asked about, so it is missing from the list because of the answer and not because
  // an earlier filter dropped it.
  EXPECT_TRUE(stated_.contains("/media/ana/gone"));
}

TEST_F(DiskFixture, ShownMountPointsAreTheIndexRoots) {
  auto roots = shown_mount_points(sources());
  EXPECT_EQ(roots.front(), "/");
  EXPECT_TRUE(std::find(roots.begin(), roots.end(), "/media/ana/CL USB") != roots.end());
  EXPECT_TRUE(std::find(roots.begin(), roots.end(), "/tmp") == roots.end());
  // This is an ext4 mount on a disk, so its type alone would not exclude it; its place in a hidden
  // folder of the home does.
  EXPECT_TRUE(std::find(roots.begin(), roots.end(), "/home/ana/.cache/x") == roots.end());
  // The roots are worked out without asking about a single folder, unlike the list of disks.
  EXPECT_TRUE(stated_.empty());
}

TEST_F(DiskFixture, UnreadableSourcesOnlyShortenTheList) {
  auto s = sources();
  s.mountinfo = (root_ / "missing").string();
  s.sys_dev_block = (root_ / "missing").string();
  s.by_label = (root_ / "missing").string();
  // The root entry does not depend on the mountinfo text, and its kind falls back to "internal"
  // when sysfs tells nothing.
  EXPECT_EQ(list_disks(s), (std::vector<DiskInfo>{{"Racine (/)", "/", "internal"}}));
}

TEST(FilraCloudFolders, ExistingFoldersOnceEach) {
  vx::test::TempDir tmp;
  fs::path home = tmp.path();
  fs::create_directories(home / "Dropbox");
  fs::create_directories(home / "Nextcloud");
  fs::create_directories(home / "real-sync");
  fs::create_directory_symlink(home / "real-sync", home / "Sync");            // linked: followed
  write_file(home / "kDrive", "not a folder");                               // a file: left out
  fs::create_directory_symlink(home / "Dropbox", home / "OneDrive");          // same inode as Dropbox
  fs::create_directories(home / "Library/CloudStorage/GoogleDrive-ana");
  write_file(home / "Library/CloudStorage/readme.txt", "");
  fs::create_directories(home / "seafile");  // another case: not the Seafile candidate
  const std::string env_onedrive = (home / "Nextcloud").string();
  CloudSources src;
  src.home = home.string();
  src.getenv = [&](const char* name) -> const char* {
    if (std::string(name) == "OneDriveCommercial") return env_onedrive.c_str();
    return nullptr;
  };
  auto folders = list_cloud_folders(src);
  // Each folder appears once, under the first candidate that reaches it. OneDrive and Dropbox are
  // one folder, and the OneDrive name is the one kept; Nextcloud is reached by the variable and
  // lies in the home, yet is listed once. Sync keeps the path of the link, not that of real-sync.
  const std::vector<DiskInfo> want = {
      {"Nextcloud", env_onedrive, "cloud"},
      {"OneDrive", (home / "OneDrive").string(), "cloud"},
      {"Sync", (home / "Sync").string(), "cloud"},
      {"GoogleDrive-ana", (home / "Library/CloudStorage/GoogleDrive-ana").string(), "cloud"},
  };
  EXPECT_EQ(folders, want);

  CloudSources none;
  none.getenv = [](const char*) -> const char* { return nullptr; };
  EXPECT_TRUE(list_cloud_folders(none).empty());
}

}  // namespace
}  // namespace vx::filra
