#!/usr/bin/env bash
# Builds a small Windows program with a version resource (MinGW-w64 gcc and
# windres) and packs it into a Windows Installer package with wixl:
#
#   make-msi.sh FOLDER NAME EXECUTABLE VERSION UPGRADE_CODE [EXIT_CODE [ENTRY_SWITCH]]
#
# writes FOLDER/EXECUTABLE (the program, which ends with EXIT_CODE, 0 by
# default) and FOLDER/<executable's stem>-VERSION.msi. The package installs
# the program into "C:\Program Files\NAME" and carries UPGRADE_CODE (a GUID)
# as its upgrade code with a major upgrade, so a later version replaces an
# earlier one. As many vendors' packages do, it hides Windows Installer's own
# Uninstall entry (whose "MsiExec.exe /I{...}" opens a maintenance dialog)
# and writes its own, "Software\...\Uninstall\NAME", with DisplayName,
# DisplayVersion, InstallLocation and the quiet uninstall command
# "MsiExec.exe /X{product code} /qn" as its UninstallString (ENTRY_SWITCH I
# writes the maintenance run "MsiExec.exe /I{product code} /qn" there
# instead, as Windows Installer's own entry and many vendors' hold).
# Without the tools it says which one is missing and ends with code 3.
set -euo pipefail
if (($# < 5)); then
  echo "usage: make-msi.sh FOLDER NAME EXECUTABLE VERSION UPGRADE_CODE [EXIT_CODE [ENTRY_SWITCH]]" >&2
  exit 2
fi
folder=$1 name=$2 executable=$3 version=$4 upgrade=$5 code=${6:-0} switch=${7:-X}
for tool in x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres wixl; do
  command -v "$tool" >/dev/null || { echo "make-msi.sh: $tool is not installed" >&2; exit 3; }
done
[[ $version =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || { echo "make-msi.sh: bad version $version" >&2; exit 2; }
[[ $upgrade =~ ^[0-9A-Fa-f]{8}-([0-9A-Fa-f]{4}-){3}[0-9A-Fa-f]{12}$ ]] || { echo "make-msi.sh: bad GUID $upgrade" >&2; exit 2; }
[[ $code =~ ^[0-9]+$ ]] || { echo "make-msi.sh: bad exit code $code" >&2; exit 2; }
[[ $switch =~ ^[XI]$ ]] || { echo "make-msi.sh: bad entry switch $switch" >&2; exit 2; }

xml() { local t=${1//&/&amp;}; t=${t//</&lt;}; t=${t//>/&gt;}; printf '%s' "${t//\"/&quot;}"; }
rc() { local t=${1//\\/\\\\}; printf '%s' "${t//\"/\"\"}"; }

mkdir -p "$folder"
work=$(mktemp -d "$folder/.make-msi.XXXXXX")
trap 'rm -rf "$work"' EXIT
IFS=. read -r v1 v2 v3 v4 <<<"$version"
numbers="${v1:-0},${v2:-0},${v3:-0},${v4:-0}"

printf 'int main(void) { return %s; }\n' "$code" >"$work/program.c"
cat >"$work/version.rc" <<EOF
1 VERSIONINFO
FILEVERSION $numbers
PRODUCTVERSION $numbers
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "$(rc "$name")"
      VALUE "FileDescription", "$(rc "$name")"
      VALUE "FileVersion", "$version"
      VALUE "OriginalFilename", "$(rc "$executable")"
      VALUE "ProductName", "$(rc "$name")"
      VALUE "ProductVersion", "$version"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
EOF
x86_64-w64-mingw32-windres "$work/version.rc" -O coff -o "$work/version.res"
x86_64-w64-mingw32-gcc -Os -s -o "$work/$executable" "$work/program.c" "$work/version.res"

# Component codes stay the same from version to version, as an upgrade wants.
component() { printf '%s%02X' "${upgrade:0:34}" "$1"; }
cat >"$work/product.wxs" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="$(xml "$name")" Language="1033" Version="$version" Manufacturer="$(xml "$name")"
           UpgradeCode="$upgrade">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version is installed."/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Property Id="ARPSYSTEMCOMPONENT" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="$(xml "$name")">
          <Component Id="Program" Guid="$(component 1)" Win64="yes">
            <File Id="Program" Name="$(xml "$executable")" Source="$(xml "$executable")" KeyPath="yes"/>
          </Component>
          <Component Id="UninstallEntry" Guid="$(component 2)" Win64="yes">
            <RegistryKey Root="HKLM" Key="Software\Microsoft\Windows\CurrentVersion\Uninstall\\$(xml "$name")">
              <RegistryValue Name="DisplayName" Type="string" Value="$(xml "$name")"/>
              <RegistryValue Name="DisplayVersion" Type="string" Value="$version"/>
              <RegistryValue Name="Publisher" Type="string" Value="$(xml "$name")"/>
              <RegistryValue Name="InstallLocation" Type="string" Value="[INSTALLDIR]"/>
              <RegistryValue Name="UninstallString" Type="string" Value="MsiExec.exe /$switch[ProductCode] /qn"/>
            </RegistryKey>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">
      <ComponentRef Id="Program"/>
      <ComponentRef Id="UninstallEntry"/>
    </Feature>
  </Product>
</Wix>
EOF
(cd "$work" && wixl -a x64 -o product.msi product.wxs)
mv -f "$work/$executable" "$folder/$executable"
mv -f "$work/product.msi" "$folder/${executable%.*}-$version.msi"
