#!/usr/bin/python3
"""A scripted stand-in for Pro Tools' scripting server, on the grpcio stand-in's wire helpers. It
keeps a fake session (tracks in order with their folders, clips and colours, a palette, files
copied into the destination folder) and logs every command with its JSON, one line each, to the
scenario's "log" file; saving adds a line with the session and the BLAKE3 digest (b3sum) of every
file it copied.

The scenario is a JSON file named by the first argument:
  version        [year, minor]; absent: the reply carries neither key
  connect        "ok" (default), "hang", "waiting", "refused", "refused-why", "busy", "no-session-id"
  open_session   the name command 42 answers
  fail           {"command id": "message"}: that command is refused with the message
  template       {"tracks": [{"id","name","type"}], "rate": "SR_48000"}: what opening a template gives
  palette        ["#rrggbb", ...] answered by command 156
  import_fail    file names command 123 fails (listed in failure_list) and command 2 refuses
  bare_replies   true: command 72 answers without ids and names, 43 without a path
  session_path   the path command 43 answers in place of the session's own
  fast           true: imports copy nothing and only the first build is logged (for timing a
                 client against it)
  port           the port to listen on (default: a free one)
  hang_on        a command id never answered; "waiting" is printed when it arrives
Prints its port, serves until its standard input closes."""
import json
import os
import shutil
import subprocess
import sys
import threading
from concurrent import futures

import grpc

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grpc_stand_in import fields, reply  # noqa: E402

SCENARIO = json.load(open(sys.argv[1]))
STOP = threading.Event()
LOCK = threading.Lock()


class Busy(Exception):
    pass


class Session:
    def __init__(self):
        self.open = False
        self.path = ""
        self.tracks = []  # dicts: id, name, type, folder, clips, colour
        self.next_id = 1
        self.copied = {}  # destination path -> b3sum
        self.clips = {}   # clip id -> file name
        self.saves = 0

    def new_id(self):
        self.next_id += 1
        return "t%d" % self.next_id

    def index_of(self, name):
        for i, track in enumerate(self.tracks):
            if track["name"] == name:
                return i
        return None

    def insert(self, track, position, anchor):
        at = self.index_of(anchor) if anchor else None
        if at is None:
            self.tracks.append(track)
            return
        if position == "TIPoint_After":
            track["folder"] = self.tracks[at]["folder"]
            self.tracks.insert(at + 1, track)
            return
        # At the end of the folder named `anchor`: after its last member.
        track["folder"] = anchor
        end = at + 1
        while end < len(self.tracks) and self.tracks[end]["folder"] == anchor:
            end += 1
        self.tracks.insert(end, track)

    def copy_in(self, source, destination):
        if SCENARIO.get("fast"):
            return
        os.makedirs(destination, exist_ok=True)
        target = os.path.join(destination, os.path.basename(source))
        shutil.copyfile(source, target)
        digest = subprocess.run(["b3sum", "--no-names", target], capture_output=True, text=True).stdout.strip()
        self.copied[os.path.basename(source)] = digest


SESSION = Session()


def log(entry):
    if SCENARIO.get("fast") and SESSION.saves > 0:
        return  # one build's sequence is enough to replay
    with open(SCENARIO["log"], "a") as out:
        out.write(json.dumps(entry, sort_keys=True) + "\n")


def refused(message, kind="PT_UnknownError"):
    errors = {"errors": [{"command_error_type": kind, "command_error_message": message, "is_warning": False}]}
    return reply(4, error=json.dumps(errors).encode())


def done(result):
    return reply(3, json.dumps(result).encode())


def location(data):
    return int(data["location"]["location"])


def run(command, args):
    if SCENARIO.get("hang_on") == command:
        # Says so on its output, so a test knows the call is waiting, then never answers.
        print("waiting", flush=True)
        STOP.wait()
        return done({})
    failure = SCENARIO.get("fail", {}).get(str(command))
    if failure is not None:
        return refused(failure)
    if command == 70:
        kind = SCENARIO.get("connect", "ok")
        if kind == "hang":
            STOP.wait()
            return done({})
        if kind == "waiting":
            return reply(5, error=b"{}")
        if kind == "refused":
            return reply(4, error=b"{}")
        if kind == "busy":
            raise Busy()
        if kind == "refused-why":
            return refused("scripting is switched off", "PT_Forbidden")
        return done({} if kind == "no-session-id" else {"session_id": "s-1"})
    if command == 55:
        version = SCENARIO.get("version")
        return done({"version": version[0], "version_minor": version[1]} if version else {})
    if command == 42:
        name = SCENARIO.get("open_session")
        return done({"session_name": name} if name is not None else {})
    if command == 13:
        return done({})
    if command in (0, 1):
        SESSION.open = True
        SESSION.tracks = []
        if command == 0:
            SESSION.path = os.path.join(args["session_location"], args["session_name"], args["session_name"] + ".ptx")
        else:
            SESSION.path = args["session_path"]
        if command == 1 or args.get("create_from_template"):
            for track in SCENARIO.get("template", {}).get("tracks", []):
                SESSION.tracks.append(dict(track, folder="", clips=[], colour=None))
        return done({})
    if command == 43:
        if SCENARIO.get("bare_replies"):
            return done({})
        return done({"session_path": {"path": SCENARIO.get("session_path", SESSION.path)}})
    if command == 35:
        return done({"sample_rate": SCENARIO.get("template", {}).get("rate", "SR_48000")})
    if command == 3:
        return done({"track_list": [{"id": t["id"], "name": t["name"], "type": t["type"]} for t in SESSION.tracks]})
    if command == 156:
        return done({"color_list": SCENARIO.get("palette", [])})
    if command == 2:
        data = args["audio_data"]
        source = data["file_list"][0]
        if os.path.basename(source) in SCENARIO.get("import_fail", []):
            return refused("the file is damaged")
        SESSION.copy_in(source, data["destination_path"])
        # Named as Pro Tools names a new track, so the build has to rename it.
        name = "Audio %d" % len(SESSION.tracks)
        SESSION.tracks.append({"id": SESSION.new_id(), "name": name, "type": "Audio", "folder": "",
                               "clips": [[os.path.basename(source), location(data["location_data"])]], "colour": None})
        return done({})
    if command == 8:
        at = [t for t in SESSION.tracks if t["id"] == args["track_id"]]
        if at:
            at[0]["name"] = args["new_name"]
        return done({})
    if command == 72:
        track = {"id": SESSION.new_id(), "name": args["track_name"], "folder": "", "clips": [], "colour": None,
                 "type": "RoutingFolder" if args["track_type"] == "TT_RoutingFolder" else "Audio"}
        SESSION.insert(track, args["insertion_point_position"], args.get("insertion_point_track_name"))
        if SCENARIO.get("bare_replies"):
            return done({})
        return done({"created_track_ids": [track["id"]], "created_track_names": [track["name"]]})
    if command == 123:
        files, failures = [], []
        for source in args["file_list"]:
            base = os.path.basename(source)
            if base in SCENARIO.get("import_fail", []):
                failures.append({"failure_message": "unsupported file"})
                continue
            if not os.path.isfile(source):
                failures.append({"failure_message": "file not found"})
                continue
            SESSION.copy_in(source, args["destination_path"])
            clip = "c-" + base
            SESSION.clips[clip] = base
            files.append({"original_input_path": source, "destination_file_list": [{"clip_id_list": [clip]}]})
        return done({"file_list": files, "failure_list": failures})
    if command == 124:
        for track in SESSION.tracks:
            if track["id"] == args["dst_track_id"]:
                for clip in args["src_clips"]:
                    track["clips"].append([SESSION.clips.get(clip, clip), location(args["dst_location_data"])])
        return done({})
    if command == 153:
        for track in SESSION.tracks:
            if track["id"] in args["track_ids"]:
                track["colour"] = args["color_index"]
        return done({})
    if command == 18:
        log({"session": {"path": SESSION.path, "tracks": SESSION.tracks, "copied": SESSION.copied}})
        SESSION.saves += 1
        return done({})
    raise ValueError("command %d isn't one Pro Tools is sent" % command)


def answer(request, context):
    outer = fields(request)
    header = fields(outer.get(1, b""))
    command = header.get(2, 0)
    text = outer.get(2, b"{}").decode()
    args = json.loads(text)
    with LOCK:
        log({"command": command, "request": args})
        try:
            return run(command, args)
        except Busy:
            pass
    context.abort(grpc.StatusCode.UNAVAILABLE, "Pro Tools busy")


def main():
    handler = grpc.method_handlers_generic_handler(
        "ptsl.PTSL", {"SendGrpcRequest": grpc.unary_unary_rpc_method_handler(
            answer, request_deserializer=None, response_serializer=None)})
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4), handlers=[handler])
    port = server.add_insecure_port("127.0.0.1:%d" % SCENARIO.get("port", 0))
    server.start()
    print(port, flush=True)
    sys.stdin.read()
    STOP.set()
    server.stop(None)


if __name__ == "__main__":
    main()
