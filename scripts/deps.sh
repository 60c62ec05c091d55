# Sourced by the scripts: installs the Debian packages a step needs, only
# those missing, with one package-list update when anything is missing.
#
#   ensure_packages PACKAGE...

package_installed () {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

ensure_packages () {
  local missing=() package
  for package in "$@"; do
    package_installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo -n)
    else
      echo "missing packages (${missing[*]}) and no root rights to install them" >&2
      return 1
    fi
  fi
  echo "installing: ${missing[*]}" >&2
  if [ -z "${FW_APT_UPDATED:-}" ]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null >&2 || return 1
    FW_APT_UPDATED=1
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null >&2
}

# Everything the host build needs to configure and build.
HOST_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev binutils python3 liblwip-dev uuid-dev libefivar-dev libefiboot-dev)
# A real TPM behind the emulated TPM register block.
HOST_PACKAGES+=(libtpms-dev)
# An x86 emulator that runs the AP start-up code through its mode switches.
HOST_PACKAGES+=(libunicorn-dev)
# An independent x86 decoder the #VC handler's decoding is compared with.
HOST_PACKAGES+=(libzydis-dev)
# And the firmware build: compiler, linker and the tools of the image checks.
FIRMWARE_PACKAGES=(clang-14 lld-14 llvm-14)
# And the independent UEFI platform the images are started on: QEMU with
# u-boot, and mtools for the disk it boots.
FIRMWARE_PACKAGES+=(qemu-system-x86 u-boot-qemu mtools)
# Peers and real files that tests compare against: LHA decoders and an lh5
# encoder for the compression format, PE32+ images for its corpus.
PEER_PACKAGES=(lhasa 7zip jlha-utils efitools ipxe)
# Real PE32+ images, pefile as their oracle, and an independent
# firmware-volume reader, for the loader and volume tests.
PEER_PACKAGES+=(grub-efi-amd64-bin systemd-boot-efi shim-unsigned memtest86+ python3-pefile uefitool-cli)
# The virtual machine the PEI flash image boots on (no recommends: no
# firmware images come with it).
PEER_PACKAGES+=(qemu-system-x86)
# A TPM 2.0 emulator behind QEMU's TPM devices, for TPM detection there.
PEER_PACKAGES+=(swtpm swtpm-tools)
# tpm2-tools, to see from the host what the PEI modules left in that TPM.
PEER_PACKAGES+=(tpm2-tools)
# A terminal multiplexer and a terminal emulator library, for the form
# display engine's whole-screen tests.
PEER_PACKAGES+=(tmux python3-pyte)
# Independent GUID lists for the shell's protocol name table: the kernel's
# EFI header and libefivar's list.
PEER_PACKAGES+=(linux-headers-amd64 efivar)
# lspci, whose configuration dump the PCI I/O dump is compared with.
PEER_PACKAGES+=(pciutils)
# fsck.fat, which checks the FAT volume the shell's file commands wrote on u-boot.
PEER_PACKAGES+=(dosfstools)
# sgdisk, which makes the GPT disk images of the block-device and map tests.
PEER_PACKAGES+=(gdisk)
# The debug commands' peers: option ROMs with UEFI drivers, xxd for block dumps.
PEER_PACKAGES+=(ipxe-qemu xxd)
# dmidecode and biosdecode, which read the SMBIOS tables smbiosview decodes.
PEER_PACKAGES+=(dmidecode)
# xorriso, which makes the El Torito CD images of the block-device tests;
# groff, which lints the shell's help pages.
PEER_PACKAGES+=(xorriso groff-base)
# The fuzz build: clang with its libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
# Network peers: nginx and arping in a test namespace set up with iproute2.
PEER_PACKAGES+=(nginx-light iproute2 iputils-arping)
# The IPv4 driver against Linux over TAP: ping, and tshark reading the capture.
PEER_PACKAGES+=(iputils-ping tshark)
# Its DHCPv4 configuration from a real server.
PEER_PACKAGES+=(dnsmasq-base)
# And hostile frames crafted with scapy.
PEER_PACKAGES+=(python3-scapy)
# The HTTP body parser's reference parser.
PEER_PACKAGES+=(libhttp-parser-dev)
# The emulated HTTP service's https (OpenSSL) and the test certificates.
HOST_PACKAGES+=(libssl-dev openssl)
