#!/usr/bin/python3
"""Reads VelmorSetup.exe's resources back as Windows reads them (pefile):
the version information Explorer shows under Properties > Details, the
manifest (elevation, common controls 6, per-monitor v2 DPI awareness) and
the icon. Exits 1 with one line per difference.

    check-exe-resources.py VelmorSetup.exe VERSION   (VERSION as in CMake: 2.0.0)
"""
import re
import sys
import xml.etree.ElementTree as ET

import pefile

exe, version = sys.argv[1], sys.argv[2]
major, minor, patch = (int(p) for p in version.split("."))
problems = []

pe = pefile.PE(exe)

# Version information: the fixed part and the string table.
fixed = pe.VS_FIXEDFILEINFO[0]
want_ms, want_ls = (major << 16) | minor, patch << 16
for name, ms, ls in (("FileVersion", fixed.FileVersionMS, fixed.FileVersionLS),
                     ("ProductVersion", fixed.ProductVersionMS, fixed.ProductVersionLS)):
    if (ms, ls) != (want_ms, want_ls):
        problems.append("fixed %s is %d.%d.%d.%d, not %s.0"
                        % (name, ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF, version))
strings = {}
translations = []
for info in pe.FileInfo:
    for entry in info:
        if entry.Key == b"StringFileInfo":
            for table in entry.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        elif entry.Key == b"VarFileInfo":
            for var in entry.Var:
                translations.extend(var.entry.values())
expected = {
    "ProductName": "Velmor云电脑",
    "FileDescription": "Velmor云电脑 安装程序",
    "CompanyName": "VelmorYun",
    "FileVersion": version,
    "ProductVersion": version,
    "OriginalFilename": "VelmorSetup.exe",
}
for key, value in expected.items():
    if strings.get(key) != value:
        problems.append("%s is %r, not %r" % (key, strings.get(key), value))
if "VelmorYun" not in strings.get("LegalCopyright", ""):
    problems.append("LegalCopyright %r does not name VelmorYun" % strings.get("LegalCopyright"))
if not translations:
    problems.append("no VarFileInfo translation")

# Resources by type: the manifest (RT_MANIFEST 24, id 1) and the icon group.
def resources(type_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            for named in entry.directory.entries:
                for lang in named.directory.entries:
                    data = lang.data.struct
                    yield named, pe.get_data(data.OffsetToData, data.Size)

manifests = [(n.id, d) for n, d in resources(pefile.RESOURCE_TYPE["RT_MANIFEST"])]
if [m for m, _ in manifests] != [1]:
    problems.append("manifest resources %r, want exactly id 1" % [m for m, _ in manifests])
else:
    root = ET.fromstring(manifests[0][1])
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "ws05": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
          "ws16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
    identity = root.find("v1:assemblyIdentity", ns)
    if identity is None or identity.get("version") != version + ".0":
        problems.append("manifest assembly version is not %s.0" % version)
    level = root.find(".//v3:requestedExecutionLevel", ns)
    if level is None or level.get("level") != "requireAdministrator":
        problems.append("manifest does not ask for requireAdministrator")
    controls = [a for a in root.iter("{urn:schemas-microsoft-com:asm.v1}assemblyIdentity")
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    if not controls or controls[0].get("version") != "6.0.0.0":
        problems.append("manifest does not depend on common controls 6.0.0.0")
    awareness = root.find(".//v3:windowsSettings/ws16:dpiAwareness", ns)
    first = re.split(r"\s*,\s*", awareness.text.strip())[0] if awareness is not None else None
    if first != "PerMonitorV2":
        problems.append("manifest dpiAwareness starts with %r, not PerMonitorV2" % first)
    aware = root.find(".//v3:windowsSettings/ws05:dpiAware", ns)
    if aware is None or aware.text.strip().lower() != "true/pm":
        problems.append("manifest dpiAware is not true/pm (per monitor before Windows 10 1703)")

icons = [str(n.name) for n, _ in resources(pefile.RESOURCE_TYPE["RT_GROUP_ICON"])]
if "IDI_ICON1" not in icons:
    problems.append("no icon group IDI_ICON1 (found %r)" % icons)

for line in problems:
    print("check-exe-resources: " + line)
if problems:
    sys.exit(1)
print("check-exe-resources: %s: version %s, %d strings, manifest and icon as expected"
      % (exe, version, len(strings)))
