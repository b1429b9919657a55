#!/usr/bin/env python3
"""Makes the AAF base image that the AAF writer builds every file on.

Usage: scripts/make-aaf-base.py MODEL.json OUT.image
       (MODEL.json: the AAF object model as data, e.g. ../shared/judges/aaf-model.json)

The image holds the parts of an AAF file that never change: the root's "properties" and
"referenced properties", the meta-dictionary (every class, property and type definition of the
model) and the dictionary of definitions the written objects point at (data and container
definitions, one codec and the audio channel combiner operation). It is a list of entries:
after the 8-byte marker "ZELVAAF1", each entry is a kind byte (1 storage, 2 stream), a u16 LE
name length, the UTF-8 path, then a 16-byte class id (storage) or a u32 LE length and the data
(stream). Objects are laid out as the writer lays out its own: a storage, its "properties"
stream, then its children (an index stream before the elements of a collection).

Standard library only; the output is checked in beside this script, so run it again only when
the model changes.
"""
import json
import struct
import sys
import uuid

MARKER = b"ZELVAAF1"
ROOT_CLSID = "b3b398a5-1c90-11d4-8053-080036210804"

# Stored forms of property values.
SF_DATA = 0x82
SF_STRONG = 0x22
SF_STRONG_SET = 0x3A
SF_WEAK = 0x02
SF_WEAK_VECTOR = 0x12

# Weak reference tags: positions of the pid paths in the root's "referenced properties".
REFERENCED_PATHS = [
    [0x0001, 0x0003],  # 0: meta-dictionary class definitions
    [0x0001, 0x0004],  # 1: meta-dictionary type definitions
    [0x0002, 0x3B04, 0x2605],  # 2: dictionary data definitions
    [0x0002, 0x3B04, 0x2608],  # 3: dictionary container definitions
    [0x0002, 0x3B04, 0x2603],  # 4: dictionary operation definitions
]
TAG_CLASS, TAG_TYPE, TAG_DATA = 0, 1, 2

# Keys of the sets: meta definitions by their Identification, definitions by theirs.
PID_META_ID = 0x0005
PID_DEF_ID = 0x1B01

CODEC_NAME = "CodecDef_WAVE"
COMBINER_AUID = "6b46dd7a-132d-4856-ab21-8b751d8462ec"

TYPE_CLASSES = {
    "integer": "TypeDefinitionInteger",
    "enum": "TypeDefinitionEnumeration",
    "record": "TypeDefinitionRecord",
    "fixed_array": "TypeDefinitionFixedArray",
    "variable_array": "TypeDefinitionVariableArray",
    "rename": "TypeDefinitionRename",
    "string": "TypeDefinitionString",
    "stream": "TypeDefinitionStream",
    "opaque": "TypeDefinitionOpaque",
    "extendible_enum": "TypeDefinitionExtendibleEnumeration",
    "character": "TypeDefinitionCharacter",
    "generic_character": "TypeDefinitionGenericCharacter",
    "indirect": "TypeDefinitionIndirect",
    "set": "TypeDefinitionSet",
    "strong_object_reference": "TypeDefinitionStrongObjectReference",
    "weak_object_reference": "TypeDefinitionWeakObjectReference",
}
CHARACTER_SIZE_AUID = "0e040101-0101-0111-060e-2b3401010101"


def auid(text):
    return uuid.UUID(text).bytes_le


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def mangle(name, pid, size=22):
    """A collection's storage name: the property name squeezed around a dash, then "-pid"."""
    suffix = "%x" % pid
    room = size - len(suffix) - 2
    if len(name) > room:
        half = room // 2
        name = name[:half] + "-" + name[len(name) - (room - half - 1):]
    return "%s-%s" % (name, suffix)


class Obj:
    def __init__(self, clsid):
        self.clsid = clsid
        self.props = []  # (pid, form, bytes)
        self.children = []  # ("set", name, key_pid, key_size, [(key, Obj)]) or ("index", name, bytes)

    def data(self, pid, value):
        self.props.append((pid, SF_DATA, value))

    def weak(self, pid, tag, key_pid, target):
        self.props.append((pid, SF_WEAK, struct.pack("<HHB", tag, key_pid, 16) + auid(target)))

    def weak_vector(self, pid, name, tag, key_pid, targets):
        self.props.append((pid, SF_WEAK_VECTOR, utf16z(name)))
        index = struct.pack("<IHHB", len(targets), tag, key_pid, 16) + b"".join(auid(t) for t in targets)
        self.children.append(("index", name, index))

    def strong_set(self, pid, name, key_pid, members):
        self.props.append((pid, SF_STRONG_SET, utf16z(name)))
        self.children.append(("set", name, key_pid, 16, members))


def properties_stream(props):
    out = struct.pack("<BBH", 0x4C, 0x20, len(props))
    for pid, form, value in props:
        out += struct.pack("<HHH", pid, form, len(value))
    return out + b"".join(value for _, _, value in props)


class Image:
    def __init__(self):
        self.out = bytearray(MARKER)
        self.storages = 0
        self.streams = 0

    def storage(self, path, clsid):
        name = path.encode("utf-8")
        self.out += struct.pack("<BH", 1, len(name)) + name + auid(clsid)
        self.storages += 1

    def stream(self, path, data):
        name = path.encode("utf-8")
        self.out += struct.pack("<BH", 2, len(name)) + name + struct.pack("<I", len(data)) + data
        self.streams += 1

    def store(self, obj, path):
        self.storage(path, obj.clsid)
        self.stream(path + "/properties", properties_stream(obj.props))
        self.store_children(obj, path)

    def store_children(self, obj, path):
        for child in obj.children:
            if child[0] == "index":
                self.stream(path + "/" + child[1] + " index", child[2])
                continue
            _, name, key_pid, key_size, members = child
            index = struct.pack("<III", len(members), len(members), 0xFFFFFFFF)
            index += struct.pack("<HB", key_pid, key_size)
            for j, (key, _) in enumerate(members):
                index += struct.pack("<II", j, 1) + auid(key)
            self.stream(path + "/" + name + " index", index)
            for j, (_, member) in enumerate(members):
                self.store(member, "%s/%s{%x}" % (path, name, j))


def bool_byte(flag):
    return b"\x01" if flag else b"\x00"


def build(model):
    classes = [c for c in model["classes"] if c["origin"] != "metadict_root"]
    types = [t for t in model["types"] if t["origin"] != "metadict_root"]
    class_auid = {c["name"]: c["auid"] for c in model["classes"]}

    # Properties without a fixed pid take local pids from the top of the range down.
    next_pid = 0xFFFF
    pids = {}
    for c in classes:
        for p in c["properties"]:
            if p["pid"] is None:
                pids[p["auid"]] = next_pid
                next_pid -= 1
            else:
                pids[p["auid"]] = p["pid"]

    def meta(kind_class, ident, name):
        o = Obj(class_auid[kind_class])
        o.data(PID_META_ID, auid(ident))
        o.data(0x0006, utf16z(name))
        return o

    class_objects = []
    for c in classes:
        o = meta("ClassDefinition", c["auid"], c["name"])
        # A class without a parent names itself, as the readers expect of the hierarchy's roots.
        o.weak(0x0008, TAG_CLASS, PID_META_ID, c["parent_auid"] or c["auid"])
        o.data(0x000A, bool_byte(c["concrete"]))
        members = []
        for p in c["properties"]:
            po = meta("PropertyDefinition", p["auid"], p["name"])
            po.data(0x000B, auid(p["type_auid"]))
            po.data(0x000C, bool_byte(p["optional"]))
            po.data(0x000D, struct.pack("<H", pids[p["auid"]]))
            po.data(0x000E, bool_byte(p["unique_identifier"]))
            members.append((p["auid"], po))
        if members:
            o.strong_set(0x0009, mangle("Properties", 0x0009), PID_META_ID, members)
        class_objects.append((c["auid"], o))

    type_objects = []
    for t in types:
        kind = t["kind"]
        o = meta(TYPE_CLASSES[kind], t["auid"], t["name"])
        if kind == "integer":
            o.data(0x000F, struct.pack("<B", t["size"]))
            o.data(0x0010, bool_byte(t["signed"]))
        elif kind == "enum":
            o.weak(0x0014, TAG_TYPE, PID_META_ID, t["element_type_auid"])
            o.data(0x0015, b"".join(utf16z(m["name"]) for m in t["members"]))
            o.data(0x0016, b"".join(struct.pack("<q", m["value"]) for m in t["members"]))
        elif kind == "extendible_enum":
            o.data(0x001F, b"".join(utf16z(m["name"]) for m in t["members"]))
            o.data(0x0020, b"".join(auid(m["auid"]) for m in t["members"]))
        elif kind == "record":
            o.weak_vector(0x001C, mangle("MemberTypes", 0x001C, 32), TAG_TYPE, PID_META_ID,
                          [f["type_auid"] for f in t["fields"]])
            o.data(0x001D, b"".join(utf16z(f["name"]) for f in t["fields"]))
        elif kind == "fixed_array":
            o.weak(0x0017, TAG_TYPE, PID_META_ID, t["element_type_auid"])
            o.data(0x0018, struct.pack("<I", t["count"]))
        elif kind == "variable_array":
            o.weak(0x0019, TAG_TYPE, PID_META_ID, t["element_type_auid"])
        elif kind == "set":
            o.weak(0x001A, TAG_TYPE, PID_META_ID, t["element_type_auid"])
        elif kind == "string":
            o.weak(0x001B, TAG_TYPE, PID_META_ID, t["element_type_auid"])
        elif kind == "rename":
            o.weak(0x001E, TAG_TYPE, PID_META_ID, t["renamed_type_auid"])
        elif kind == "strong_object_reference":
            o.weak(0x0011, TAG_CLASS, PID_META_ID, t["target_class_auid"])
        elif kind == "weak_object_reference":
            o.weak(0x0012, TAG_CLASS, PID_META_ID, t["target_class_auid"])
            o.data(0x0013, b"".join(auid(a) for a in t["target_set_path_auids"]))
        elif kind == "generic_character":
            o.data(pids[CHARACTER_SIZE_AUID], struct.pack("<B", t["size"]))
        type_objects.append((t["auid"], o))

    metadict = Obj(class_auid["MetaDictionary"])
    metadict.strong_set(0x0003, mangle("ClassDefinitions", 0x0003), PID_META_ID, class_objects)
    metadict.strong_set(0x0004, mangle("TypeDefinitions", 0x0004), PID_META_ID, type_objects)

    def definition(kind_class, d, prefix):
        o = Obj(class_auid[kind_class])
        o.data(PID_DEF_ID, auid(d["auid"]))
        o.data(0x1B02, utf16z(d.get("display_name_observed") or d["name"][len(prefix):]))
        if d.get("description"):
            o.data(0x1B03, utf16z(d["description"]))
        return o

    datadefs = [(d["auid"], definition("DataDefinition", d, "DataDef_")) for d in model["data_definitions"]]
    containers = [(d["auid"], definition("ContainerDefinition", d, "ContainerDef_"))
                  for d in model["container_definitions"]]
    codec_model = next(d for d in model["codec_definitions"] if d["name"] == CODEC_NAME)
    codec = definition("CodecDefinition", codec_model, "CodecDef_")
    codec.weak(0x2301, TAG_CLASS, PID_META_ID, class_auid["WAVEDescriptor"])
    sound = next(d["auid"] for d in model["data_definitions"] if d["name"] == "DataDef_Sound")
    codec.weak_vector(0x2302, mangle("DataDefinitions", 0x2302, 32), TAG_DATA, PID_DEF_ID, [sound])
    combiner_model = next(d for d in model["operation_definitions"] if d["auid"] == COMBINER_AUID)
    combiner = definition("OperationDefinition", combiner_model, "OperationDef_")
    combiner.weak(0x1E01, TAG_DATA, PID_DEF_ID, sound)
    combiner.data(0x1E02, bool_byte(False))
    combiner.data(0x1E07, struct.pack("<i", -1))

    dictionary = Obj(class_auid["Dictionary"])
    dictionary.strong_set(0x2605, mangle("DataDefinitions", 0x2605), PID_DEF_ID, datadefs)
    dictionary.strong_set(0x2608, mangle("ContainerDefinitions", 0x2608), PID_DEF_ID, containers)
    dictionary.strong_set(0x2607, mangle("CodecDefinitions", 0x2607), PID_DEF_ID, [(codec_model["auid"], codec)])
    dictionary.strong_set(0x2603, mangle("OperationDefinitions", 0x2603), PID_DEF_ID,
                          [(COMBINER_AUID, combiner)])

    image = Image()
    image.storage("", ROOT_CLSID)
    referenced = struct.pack("<BHI", 0x4C, len(REFERENCED_PATHS), sum(len(p) + 1 for p in REFERENCED_PATHS))
    for path in REFERENCED_PATHS:
        referenced += b"".join(struct.pack("<H", pid) for pid in path + [0])
    image.stream("referenced properties", referenced)
    image.stream("properties", properties_stream([(0x0001, SF_STRONG, utf16z("MetaDictionary-1")),
                                                  (0x0002, SF_STRONG, utf16z("Header-2"))]))
    image.store(metadict, "MetaDictionary-1")
    # The dictionary's collections first and its own properties last, as the image format
    # promises; its storage must still come before anything inside it.
    path = "Header-2/Dictionary-3b04"
    image.storage(path, dictionary.clsid)
    image.store_children(dictionary, path)
    image.stream(path + "/properties", properties_stream(dictionary.props))
    return image


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        model = json.load(f)
    image = build(model)
    with open(sys.argv[2], "wb") as f:
        f.write(image.out)
    print("%d bytes, %d storages, %d streams" % (len(image.out), image.storages, image.streams))


main()
