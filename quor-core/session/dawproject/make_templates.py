#!/usr/bin/env python3
"""Writes the DAWproject template fixtures the tests read into the folder given: one file per
case, named after what it holds."""
import os
import sys
import zipfile

HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<Project version="1.0">\n'
TRANSPORT = '  <Transport>\n    <Tempo id="tp" unit="bpm" value="120.0"/>\n  </Transport>\n'
FOLDERS = (HEAD + TRANSPORT + '  <Structure>\n'
           '    <Track id="m" name="Master"><Channel id="mc" role="master"/></Track>\n'
           '    <Track id="f1" contentType="tracks" name="Drums">\n'
           '      <Channel id="fc" role="submix" destination="mc"/>\n'
           '      <Track id="k" contentType="audio" name="Kick"><Channel id="kc"/></Track>\n'
           '    </Track>\n'
           '    <Track id="f2" contentType="tracks" name="Vox"/>\n'
           '    <Track id="b" contentType="audio" name="Guitar Bus"><Channel id="bc" role="submix"/></Track>\n'
           '  </Structure>\n  <Arrangement id="ar">\n    <Lanes id="ln"/>\n  </Arrangement>\n</Project>\n')
EMPTY_STRUCTURE = HEAD + '  <Structure/>\n</Project>\n'


def write(folder, name, entries):
    with zipfile.ZipFile(os.path.join(folder, name), "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in entries:
            z.writestr(entry, data)


def main(folder):
    write(folder, "folders.dawproject",
          [("project.xml", FOLDERS), ("metadata.xml", "<MetaData/>"), ("plugins/state.bin", b"\x00\x01state"),
           ("Audio/", b""), ("Audio/Kick.wav", b"old take")])
    write(folder, "self-closing-structure.dawproject", [("project.xml", EMPTY_STRUCTURE)])
    write(folder, "utf16.dawproject", [("project.xml", FOLDERS.encode("utf-16"))])
    write(folder, "no-project.dawproject", [("other.xml", "<x/>")])
    for case, name in [("climb", "../../evil.txt"), ("rooted", "/etc/evil"), ("backslash", "a\\..\\..\\evil"),
                       ("drive", "C:evil")]:
        write(folder, "hostile-%s.dawproject" % case, [("project.xml", FOLDERS), (name, b"x")])
    with zipfile.ZipFile(os.path.join(folder, "hostile-twice.dawproject"), "w") as z:
        z.writestr("project.xml", FOLDERS)
        z.writestr("a/state.bin", b"1")
        z.writestr("a\\state.bin", b"2")
    write(folder, "bomb.dawproject", [("project.xml", FOLDERS), ("pad.bin", b"\x00" * (64 * 1024 * 1024))])
    with open(os.path.join(folder, "not-a-zip.dawproject"), "wb") as f:
        f.write(b"PK not really")


if __name__ == "__main__":
    main(sys.argv[1])
