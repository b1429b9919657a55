#!/usr/bin/python3
"""Train the sound tagger on render_tagger.py's and render_mixes.py's material, export tagger.onnx.

    models/make/train_tagger.py DATA OUT.onnx [--minutes 12] [--threads 2]

Also writes OUT.onnx.pt (the state), make/reference/tagger.txt (the test's reference) and prints
per-class average precision and accuracy on the held-in validation clips and on the clips of the
held-out soundfont.
"""
import argparse
import os
import sys
import time

import numpy as np
import torch
from torch import nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_tagger  # noqa: E402
import tagfront  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CLASSES = render_tagger.CLASSES
K = len(CLASSES)
FRAMES = 1000
UNTRAINED_BIAS = -14.0  # sigmoid ≈ 8e-7: the classes this network never heard stay silent

# How the content classes weigh the classes this network knows: ontology index -> (group, weight).
# A group's strength is the square root of the sum of its (score x weight) squares, and the analysis
# calls a group sure when it leads the next by 0.25.
GROUP_ROWS = {0: ("vocals", 0.8), 7: ("vocals", 0.5), 139: ("guitars", 0.6), 140: ("guitars", 1), 141: ("guitars", 1),
              142: ("bass", 1), 143: ("guitars", 1), 152: ("keys", 0.6), 153: ("keys", 1), 154: ("keys", 1),
              155: ("keys", 1), 158: ("synths", 1), 161: ("drums", 0.8), 162: ("drums", 1), 164: ("drums", 1),
              165: ("drums", 1), 168: ("drums", 1), 171: ("drums", 1), 172: ("drums", 1), 180: ("keys", 0.9),
              182: ("keys", 0.9), 185: ("stringsBrass", 1), 187: ("stringsBrass", 1), 188: ("stringsBrass", 1),
              189: ("stringsBrass", 0.9), 190: ("stringsBrass", 1), 191: ("stringsBrass", 1), 193: ("stringsBrass", 1),
              195: ("stringsBrass", 0.9), 196: ("stringsBrass", 1), 197: ("stringsBrass", 1), 198: ("stringsBrass", 1),
              501: ("synths", 0.4), 513: ("fx", 0.6), 520: ("fx", 0.7), 521: ("fx", 0.7)}
GROUPS = ["drums", "bass", "guitars", "keys", "synths", "stringsBrass", "vocals", "fx"]


BASS, PLUCKED = render_tagger.COL["Bass guitar"], render_tagger.COL["Plucked string instrument"]
GUITAR = render_tagger.COL["Guitar"]

# The classes whose scores the one-shot drum classifier reads (its ear bytes this network fills).
EAR = [0, 137, 142, 158, 161, 162, 164, 165, 168, 171, 172, 513, 520]


def oneshot_mels(tsv, cache):
    """[N, 64, 125] of the sounds a one-shot list names (render_oneshots.py's .tsv), read as the
    sample scan reads them: mono at 32 kHz, the first block padded with zeros, averaged 2 x 8.
    Kept in `cache` once made."""
    if os.path.exists(cache):
        return np.load(cache)["mel"]
    import subprocess
    paths = [line.rstrip("\n").split("\t")[-1] for line in open(tsv) if line.strip()]
    mel = np.empty((len(paths), 64, FRAMES // 8), np.float32)
    for i, path in enumerate(paths):
        raw = subprocess.run(["sox", path, "-t", "raw", "-r", str(tagfront.RATE), "-c", "1", "-b", "16", "-e", "signed",
                              "-"], check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        x = np.frombuffer(raw, np.int16).astype(np.float32) / 32768.0
        mel[i] = pooled(tagfront.mel_of(tagfront.block_of(x))[None])[0]
        if i % 500 == 0:
            print(f"{tsv}: {i} of {len(paths)} sounds read", flush=True)
    np.savez(cache + ".tmp.npz", mel=mel)
    os.replace(cache + ".tmp.npz", cache)
    return mel


def group_matrix():
    """[K, 8]: each class's weight in its group (0 elsewhere)."""
    m = np.zeros((K, len(GROUPS)), np.float32)
    for k, (idx, _) in enumerate(CLASSES):
        if idx in GROUP_ROWS:
            g, w = GROUP_ROWS[idx]
            m[k, GROUPS.index(g)] = w
    return torch.from_numpy(m)


def group_strength(scores, gm):
    """[B, K] scores -> [B, 8] group strengths as the content classes add them up."""
    return torch.sqrt(((scores[:, :, None] * gm[None]) ** 2).sum(dim=1) + 1e-8)


def lead_of(strength):
    top2 = torch.topk(strength, 2, dim=1).values
    return top2[:, 0] - top2[:, 1]


def block(cin, cout):
    return nn.Sequential(nn.Conv2d(cin, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU())


CHANNELS = (16, 32, 64, 96)  # the convolutions of the width-1 network
HIDDEN = 64  # its first dense layer


def widths(width):
    """The four convolutions' channels and the first dense layer's size at a width (1 = shipped)."""
    return [round(c * width) for c in CHANNELS], round(HIDDEN * width)


class TagNet(nn.Module):
    """[1, 1, 128, 1000] log-mel -> 527 AudioSet scores, only the trained classes free."""

    def __init__(self, width=1.0):
        super().__init__()
        self.width = width
        (c1, c2, c3, c4), hidden = widths(width)
        self.pool0 = nn.AvgPool2d((2, 8))
        self.b1, self.b2, self.b3, self.b4 = block(1, c1), block(c1, c2), block(c2, c3), block(c3, c4)
        self.pool = nn.MaxPool2d(2)
        self.fc1 = nn.Linear(c4 * 8 * 2, hidden)
        self.fc2 = nn.Linear(hidden, K)
        spread = torch.zeros(K, 527)
        bias = torch.full((527,), UNTRAINED_BIAS)
        for k, (idx, _) in enumerate(CLASSES):
            spread[k, idx] = 1
            bias[idx] = 0
        self.register_buffer("spread", spread)
        self.register_buffer("bias", bias)

    def logits(self, x):
        return self.pooled_logits(self.pool0(x))

    def pooled_logits(self, x):
        """The logits from the input already averaged 2 x 8 ([B, 1, 64, 125])."""
        x = self.pool(self.b1(x))
        x = self.pool(self.b2(x))
        x = self.pool(self.b3(x))
        x = self.b4(x)  # [B, C4, 8, 15]
        x = torch.cat([x.mean(dim=3), x.amax(dim=3)], dim=1)  # over time
        x = torch.flatten(x, 1)
        return self.fc2(torch.relu(self.fc1(x)))

    def forward(self, x):
        return torch.sigmoid(self.logits(x) @ self.spread + self.bias)


INSTRUMENT_GROUPS = ["drums", "bass", "guitars", "keys", "synths", "stringsBrass", "vocals"]
# The least the blend stage's cap leaves the strongest group: the content classes can lift bass or
# drums to 0.9 from the signal alone, and 0.9 must not lead this by the 0.25 that makes a group sure.
LEAD_FLOOR = 0.66
# blend_stage.py's defaults (the shipped file's stage): the ramp over the other groups, the cap's lead.
BLEND_FROM, BLEND_TO, BLEND_LEAD = 0.2, 0.5, 0.1
# Every stage a shipped file has had, (from, to, lead, bass rule): a staged file is read back with each.
STAGE_FORMS = ((0.3, 0.6, None, False), (0.3, 0.6, BLEND_LEAD, False), (BLEND_FROM, BLEND_TO, BLEND_LEAD, False),
               (BLEND_FROM, BLEND_TO, BLEND_LEAD, True))
# The content classes' bass guitar rule: where "Bass guitar" scores at least 0.3 and at least 0.75
# times "Guitar" (in a sound low enough, which a mix with a bass line is), "Guitar" and "Plucked
# string instrument" count for no group.
BASS_RULE_FLOOR, BASS_RULE_RATIO = 0.3, 0.75


class BlendStage(nn.Module):
    """A network's scores with the blend stage after them (see blend_stage.py): where other kinds of
    instrument are heard besides the strongest, each instrument group's labels are scaled toward its
    strongest one, so that a blend names each kind about once and no kind leads by the number of its
    labels; a sound of one kind keeps its scores. With `lead`, where the other kinds are heard as
    much, the strongest group is then brought down to `lead` above the next, never below `floor`
    (None: no cap). With `bass_rule` the groups are weighed as the content classes will weigh them:
    where the bass guitar rule leaves "Guitar" and "Plucked string instrument" out, they count for no
    group here either (else a mix of a bass and a guitar that names the guitar "Guitar" is capped
    against its guitar, and then heard as a bass alone). The defaults are the shipped file's stage."""

    def __init__(self, base, start=BLEND_FROM, full=BLEND_TO, lead=BLEND_LEAD, floor=LEAD_FLOOR, bass_rule=True):
        super().__init__()
        self.base = base
        assert GROUPS[:len(INSTRUMENT_GROUPS)] == INSTRUMENT_GROUPS
        weights = group_matrix().numpy()[:, :len(INSTRUMENT_GROUPS)]
        member = (weights > 0).astype(np.float32)
        groups = len(INSTRUMENT_GROUPS)
        self.register_buffer("w2", torch.from_numpy(weights**2))
        self.register_buffer("w8", torch.from_numpy(weights**8))
        self.register_buffer("member", torch.from_numpy(member.T.copy()))
        self.register_buffer("no_group", torch.from_numpy(1.0 - member.max(axis=1))[None])
        self.register_buffer("sum_all", torch.ones(groups, groups))
        self.register_buffer("spread_one", torch.ones(1, groups))
        # The untrained classes' fixed scores, added after the trained ones are placed.
        rest = torch.sigmoid(base.bias.clone())
        rest[base.bias == 0] = 0
        self.register_buffer("rest", rest[None].contiguous())
        self.start, self.full = start, full
        self.lead, self.floor = lead, floor
        self.bass_rule = bass_rule
        pick = torch.zeros(K, 2)
        pick[BASS, 0] = 1
        pick[GUITAR, 1] = 1
        self.register_buffer("pick", pick)
        guitar_rows = torch.zeros(1, K)
        guitar_rows[0, [GUITAR, PLUCKED]] = 1
        self.register_buffer("guitar_rows", guitar_rows)
        self.register_buffer("bass_only", torch.tensor([[1.0], [0.0]]))
        self.register_buffer("rule", torch.tensor([[1.0], [-BASS_RULE_RATIO]]))

    def counted(self, p):
        """The scores as the content classes count them toward groups: without "Guitar" and "Plucked
        string instrument" where the bass guitar rule leaves them out (a step made of Relu)."""
        if not self.bass_rule:
            return p
        both = torch.matmul(p, self.pick)  # [B, 2]: bass, guitar
        over_floor = (torch.matmul(both, self.bass_only) - BASS_RULE_FLOOR) * 1e4
        over_ratio = torch.matmul(both, self.rule) * 1e4
        on = (torch.relu(over_floor) - torch.relu(over_floor - 1.0)) * (torch.relu(over_ratio) - torch.relu(over_ratio - 1.0))
        return p * (1.0 - torch.matmul(on, self.guitar_rows))

    def forward(self, x):
        return self.staged(torch.sigmoid(self.base.logits(x))) @ self.base.spread + self.rest

    def staged(self, p):
        """The trained classes' scores [B, K] after the stage, still in the network's own order."""
        c = self.counted(p)
        p2 = c * c
        strength = torch.sqrt(torch.matmul(p2, self.w2) + 1e-12)  # N per group
        p8 = (p2 * p2) * (p2 * p2)
        strongest = torch.sqrt(torch.sqrt(torch.sqrt(torch.matmul(p8, self.w8) + 1e-30)))  # M per group
        others = torch.matmul(strongest, self.sum_all) - torch.matmul(
            torch.amax(strongest, dim=1, keepdim=True), self.spread_one)
        r = (others - self.start) / (self.full - self.start)
        b = torch.relu(r) - torch.relu(r - 1.0)  # clamped to 0..1
        ratio = strongest / strength
        ratio = ratio - torch.relu(ratio - 1.0)  # M <= N but for the small terms added above
        scale = (1.0 - b) + b * ratio
        q = p * (torch.matmul(scale, self.member) + self.no_group)
        if self.lead is not None:
            q = self.capped(q, b)
        return q

    def capped(self, q, b):
        """The blended scores with the strongest group's labels scaled so that it leads the next group
        by at most `lead` (never below `floor`), as far as b. Written for the engine's runtime:
        every step is [B, G] wide and nothing is divided into a constant."""
        c = self.counted(q)
        strength = torch.sqrt(torch.matmul(c * c, self.w2) + 1e-12)
        top = torch.matmul(torch.amax(strength, dim=1, keepdim=True), self.spread_one)
        is_top = torch.relu(strength - top + 1e-4) * 1e4  # 1 for the strongest group, 0 for the rest
        second = torch.matmul(torch.amax(strength - is_top * 10.0, dim=1, keepdim=True), self.spread_one)
        target = second + self.lead
        target = target + torch.relu(self.floor - target)
        keep = target / top
        keep = keep - torch.relu(keep - 1.0)  # the cap never raises a group
        scale = 1.0 - b * is_top * (1.0 - keep)
        return q * (torch.matmul(scale, self.member) + self.no_group)


def pooled(mel):
    """[N, 128, 1000] float16 -> [N, 64, 125] float32, averaged 2 x 8 as the network's first layer does
    (material stored averaged already, as render_mixes.py writes it, is only made float32)."""
    out = np.empty((len(mel), 64, FRAMES // 8), np.float32)
    for a in range(0, len(mel), 256):  # a chunk at a time: the material is large
        out[a:a + 256] = tagfront.averaged(mel[a:a + 256])
    return out


def from_onnx(model, path):
    """Put a shipped tagger's weights back into the module: each convolution's folded batch norm
    becomes the norm's shift, with unit scale and a running variance that makes it exact."""
    import onnx
    from onnx import numpy_helper

    g = onnx.load(path).graph
    init = {i.name: torch.from_numpy(numpy_helper.to_array(i).copy()) for i in g.initializer}
    convs = [n for n in g.node if n.op_type == "Conv"]
    with torch.no_grad():
        for blk, node in zip((model.b1, model.b2, model.b3, model.b4), convs):
            conv, bn = blk[0], blk[1]
            conv.weight.copy_(init[node.input[1]])
            bn.weight.fill_(1.0)
            bn.bias.copy_(init[node.input[2]])
            bn.running_mean.zero_()
            bn.running_var.fill_(1.0 - bn.eps)
        # A file with the blend stage after the scores holds the network's weights under "base.".
        staged = "base.fc1.weight" in init
        for name in ("fc1.weight", "fc1.bias", "fc2.weight", "fc2.bias"):
            dict(model.named_parameters())[name].copy_(init["base." + name if staged else name])
    # The module (with the stage, if the file has one) must give what the file gives on the fixed
    # input, run as the engine runs it.
    import cv2

    model.eval()
    x = fixed_input()[None, None]
    net = cv2.dnn.readNetFromONNX(path)
    net.setInput(x)
    want = net.forward()[0]
    # A staged file's stage is one of the shipped forms: the closest one is it.
    forms = [BlendStage(model, start, full, lead, bass_rule=rule) for start, full, lead, rule in STAGE_FORMS] \
        if staged else [model]
    with torch.no_grad():
        diff = min(float(np.abs(f(torch.from_numpy(x))[0].numpy() - want).max()) for f in forms)
    print(f"rebuilt from {path}: largest difference from the file {diff:.2e}", flush=True)


def read_network(path):
    """The network of a tagger.onnx this script (or blend_stage.py) exported, of whatever width it
    has; without the blend stage, if the file has one."""
    import onnx
    from onnx import numpy_helper

    g = onnx.load(path).graph
    init = {i.name: i for i in g.initializer}
    first = next(n for n in g.node if n.op_type == "Conv")
    width = numpy_helper.to_array(init[first.input[1]]).shape[0] / CHANNELS[0]
    model = TagNet(width)
    from_onnx(model, path)
    return model


def widened(small, width, scale=0.1):
    """A network of `width` that gives what `small` (a narrower one) gives: its channels and units are the
    first ones, the new ones start small and random, and nothing new feeds an old channel or unit
    (the dense layers' weights from new channels and units are zero), so the new ones only begin to
    count as training moves those weights."""
    big = TagNet(width)
    with torch.no_grad():
        for p in big.parameters():
            p.mul_(scale)
        cin = 1
        for bb, sb in zip((big.b1, big.b2, big.b3, big.b4), (small.b1, small.b2, small.b3, small.b4)):
            w, sw = bb[0].weight, sb[0].weight
            cout = sw.shape[0]
            w[:cout, :cin] = sw
            w[:cout, cin:] = 0  # new channels feed no old one
            bn, sbn = bb[1], sb[1]
            bn.weight.fill_(1.0)
            bn.bias.zero_()
            bn.running_mean.zero_()
            bn.running_var.fill_(1.0 - bn.eps)
            for name in ("weight", "bias", "running_mean", "running_var"):
                getattr(bn, name)[:cout] = getattr(sbn, name)
            cin = cout
        # fc1's inputs: the mean over time of every channel at 8 band rows, then the maximum.
        c4, c4s = big.b4[0].weight.shape[0], small.b4[0].weight.shape[0]
        rows = torch.arange(8)
        old = torch.cat([(h * c4 + c) * 8 + rows for h in range(2) for c in range(c4s)])
        hs = small.fc1.weight.shape[0]
        big.fc1.weight[:hs] = 0
        big.fc1.weight[:hs, old] = small.fc1.weight
        big.fc1.bias.zero_()
        big.fc1.bias[:hs] = small.fc1.bias
        big.fc2.weight.zero_()
        big.fc2.weight[:, :hs] = small.fc2.weight
        big.fc2.bias.copy_(small.fc2.bias)
    small.eval()
    big.eval()
    with torch.no_grad():
        x = torch.from_numpy(np.stack([fixed_input(), sine_block()]))[:, None]
        gap = (big.logits(x) - small.logits(x)).abs().max().item()
    print(f"widened to width {width:g} ({sum(p.numel() for p in big.parameters())} parameters): largest logit "
          f"difference from the narrow network {gap:.2e}", flush=True)
    return big


def held_figures(tool, onnx_path, folders, jobs):
    """How the engine's analysis files the songs of render_mixes.py --wav folders (comma-separated)
    with this tagger: per group a listener would file the stems under, [stems, filed right, at "high",
    right at "high"]; "mixes" [mixes, 0, at "high", 0]; "synthesised as drums" [basses, those at "high"
    as drums]."""
    import eval_groups
    truth, seen = [], set()
    for folder in folders.split(","):
        rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(folder, "truth.tsv"))]
        names = {t[0] for t in rows}
        if names & seen:
            sys.exit(f"--held: {folder} holds files of the same names as another folder; render its songs on "
                     "other seeds (render_mixes.py --first)")
        seen |= names
        truth += [(os.path.join(folder, t[0]), *t[1:]) for t in rows]
    run = eval_groups.classify(tool, onnx_path, [t[0] for t in truth], jobs)
    out = {}
    for path, kind, _, _, prog, group in truth:
        got, conf = run.get(os.path.basename(path), ("-", "none"))[:2]
        key = "mixes" if kind == "mix" else eval_groups.family(int(prog), group)
        row = out.setdefault(key, [0, 0, 0, 0])
        row[0] += 1
        row[1] += kind != "mix" and got == group
        row[2] += conf == "high"
        row[3] += kind != "mix" and conf == "high" and got == group
        if int(prog) in eval_groups.SYNTHESISED:
            row = out.setdefault("synthesised as drums", [0, 0])
            row[0] += 1
            row[1] += (got, conf) == ("drums", "high")
    return out


def merit(fig, base):
    """One number for choosing the stopping point: stems filed right and right at "high", less the
    wrong "high"s, the mixes at "high", the synthesised basses heard as drums and every group filed
    worse than by the network trained from (`base`), each of those counted several times."""
    total = 0.0
    for key, row in fig.items():
        if key == "mixes":
            total -= 8 * row[2]
        elif key == "synthesised as drums":
            total -= 8 * row[1]
        else:
            total += row[1] + row[3] - 3 * (row[2] - row[3])
            if base and key in base:
                total -= 3 * max(0, base[key][1] - row[1])
    return total


def show_figures(step, fig, drift, score):
    cells = "; ".join(f"{k} {'/'.join(str(v) for v in row)}" for k, row in sorted(fig.items()))
    print(f"held at step {step}: merit {score:.0f}, one-shot ear drift {drift:.4f}; {cells}", flush=True)


def pooled_scores(model, mel):
    """Scores of the 39 classes on inputs already averaged 2 x 8."""
    model.eval()
    with torch.no_grad():
        return np.concatenate([torch.sigmoid(model.pooled_logits(torch.from_numpy(mel[b:b + 64])[:, None])).numpy()
                               for b in range(0, len(mel), 64)])


def ear_drift(model, mel, want):
    """Mean squared change of the square roots of the one-shot classifier's ear scores."""
    got = pooled_scores(model, mel)
    ear = [k for k, (idx, _) in enumerate(CLASSES) if idx in EAR]
    return float(((np.sqrt(got[:, ear]) - np.sqrt(want[:, ear])) ** 2).mean())


class Averaged:
    """An exponential moving average of a network's weights, kept beside it: what is checked and
    exported when training with --ema. The batch norms' running statistics are averaged with the
    weights (they are constants when the norms are frozen); whole-number buffers are copied."""

    def __init__(self, model, decay):
        self.decay = decay
        self.net = TagNet(model.width)
        self.net.load_state_dict(model.state_dict())
        self.net.eval()

    def update(self, model):
        with torch.no_grad():
            live = model.state_dict()
            for name, value in self.net.state_dict().items():
                if value.dtype.is_floating_point:
                    value.mul_(self.decay).add_(live[name], alpha=1 - self.decay)
                else:
                    value.copy_(live[name])


def frozen_norms(model):
    """Train mode with the batch norms' statistics kept (a fine-tuned network keeps its scale)."""
    model.train()
    for m in model.modules():
        if isinstance(m, nn.BatchNorm2d):
            m.eval()


def average_precision(y, s):
    if y.sum() == 0:
        return float("nan")
    order = np.argsort(-s, kind="stable")
    y = y[order]
    hits = np.cumsum(y)
    return float((hits / np.arange(1, len(y) + 1))[y == 1].mean())


def scores_of(model, mel):
    model.eval()
    out = []
    with torch.no_grad():
        for a in range(0, len(mel), 32):
            x = torch.from_numpy(mel[a:a + 32].astype(np.float32))[:, None]
            out.append(torch.sigmoid(model.logits(x)).numpy())
    return np.concatenate(out)


def report(model, path, title):
    d = np.load(path)
    y = d["labels"].astype(np.int64)
    s = scores_of(model, d["mel"])
    print(f"\n{title}: {len(y)} clips")
    print("| class | index | clips | AP | accuracy at 0.5 |")
    print("|---|---|---|---|---|")
    aps = []
    for k, (idx, name) in enumerate(CLASSES):
        ap = average_precision(y[:, k], s[:, k])
        acc = float(((s[:, k] > 0.5) == (y[:, k] == 1)).mean())
        if not np.isnan(ap):
            aps.append(ap)
        print(f"| {name} | {idx} | {int(y[:, k].sum())} | {ap:.3f} | {acc:.3f} |")
    exact = float(((s > 0.5) == (y == 1)).all(axis=1).mean())
    print(f"mean AP {np.mean(aps):.3f} over {len(aps)} classes; every label right on {exact:.3f} of clips")
    return float(np.mean(aps))


def export(model, path):
    import onnx
    from onnx import numpy_helper

    model.eval()
    torch.onnx.export(model, torch.zeros(1, 1, 128, FRAMES), path, opset_version=11, input_names=["mel"],
                      output_names=["scores"], do_constant_folding=True)
    m = onnx.load(path)
    g = m.graph
    inits = {i.name: i for i in g.initializer}
    keep = []
    for node in g.node:
        if node.op_type == "Identity" and node.input[0] in inits:
            g.initializer.append(numpy_helper.from_array(numpy_helper.to_array(inits[node.input[0]]), node.output[0]))
        else:
            keep.append(node)
    del g.node[:]
    g.node.extend(keep)
    for node in g.node:
        assert node.op_type not in ("Identity", "LayerNormalization", "Squeeze"), node.op_type
    onnx.checker.check_model(m)
    onnx.save(m, path)


def fixed_input():
    """The fixed input of models_test.cpp: a moving spectrum with a few bright bands."""
    b = np.arange(128, dtype=np.float32)[:, None]
    t = np.arange(FRAMES, dtype=np.float32)[None, :]
    x = np.float32(-1.0) + np.float32(0.6) * np.sin(np.float32(0.07) * b + np.float32(0.013) * t)
    x = x + np.where((b.astype(np.int64) % 17 == 5) & (t.astype(np.int64) % 50 < 25), np.float32(1.2), np.float32(0))
    return x.astype(np.float32)


def sine_block():
    """The second input of models_test.cpp: ten seconds of a 1 kHz sine at 0.25, through the front end."""
    i = np.arange(tagfront.BLOCK, dtype=np.float64)
    return tagfront.mel_of((0.25 * np.sin(2 * np.pi * 1000 * i / 32000)).astype(np.float32))


def write_reference(model):
    with torch.no_grad():
        a = model(torch.from_numpy(fixed_input())[None, None])[0].numpy()
        b = model(torch.from_numpy(sine_block())[None, None])[0].numpy()
    with open(os.path.join(HERE, "reference", "tagger.txt"), "w") as f:
        f.write("# tagger.onnx on the fixed mel input of models_test.cpp (527 scores), then on a 1 kHz sine\n"
                "# through the numpy front end (527 scores)\n")
        for v in list(a) + list(b):
            f.write(f"{float(v):.7f}\n")
    top = np.argsort(-b)[:3]
    print("sine block, strongest:", [(int(k), round(float(b[k]), 3)) for k in top])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("out")
    ap.add_argument("--minutes", type=float, default=12)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--steps", type=int, default=0,
                    help="train this many steps (the schedule over them), not --minutes")
    ap.add_argument("--batch", type=int, default=24)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--warmup", type=int, default=0, help="steps over which the learning rate rises to --lr")
    ap.add_argument("--eval-only", action="store_true")
    ap.add_argument("--mix-weight", type=float, default=1.0, help="how much more often a whole mix is drawn")
    ap.add_argument("--resume", help="a shipped tagger.onnx to go on training from")
    ap.add_argument("--width", type=float, default=1.0,
                    help="channels of every convolution and units of the first dense layer, times those of the "
                         "shipped network (16, 32, 64, 96 and 64); with --resume of a width-1 file, the network "
                         "starts from it widened")
    ap.add_argument("--scratch", action="store_true",
                    help="with --resume: start from random weights; the resumed network is only what --keep, "
                         "--oneshots and the checks hold the new one to")
    ap.add_argument("--blend-lead", type=float, default=0.0,
                    help="weight of the term that keeps any one group of a blend from leading the next by --lead")
    ap.add_argument("--lead", type=float, default=0.12)
    ap.add_argument("--lead-as-heard", action="store_true",
                    help="the blend term reads the groups as the engine does: after the blend stage, with the "
                         "content classes' bass guitar rule")
    ap.add_argument("--stem-margin", type=float, default=0.0,
                    help="weight of the term that makes a sound of one instrument group (a stem, a clip of one "
                         "family) lead the next group by --margin, its scores taken through the shipped blend "
                         "stage and its groups added up as the content classes add them")
    ap.add_argument("--margin", type=float, default=0.3)
    ap.add_argument("--stage", action="store_true",
                    help="with --held: the checks file the songs with the shipped blend stage after the network")
    ap.add_argument("--unsure", default="",
                    help="with --stage: sound groups the checked files name as never sure (blend_stage.py --unsure)")
    ap.add_argument("--keep", type=float, default=0.0,
                    help="with --resume: the share of the target of a clip of one kind of sound that is what "
                         "the network heard")
    ap.add_argument("--alone-weight", default="",
                    help="GROUP=W,...: clips whose labels name that group alone are drawn W times as often")
    ap.add_argument("--orchestra-weight", type=float, default=1.0,
                    help="how much more often a stem or clip of strings, brass or woodwind alone is drawn")
    ap.add_argument("--oneshots", default="",
                    help="with --resume: render_oneshots.py lists (.tsv, comma-separated) of sounds on which the "
                         "network is held to what the resumed network heard (the one-shot classifier's ear)")
    ap.add_argument("--oneshot-check", default="",
                    help="a one-shot list not trained on: how far the ear has moved on it is printed at each check")
    ap.add_argument("--distil", type=float, default=1.0, help="weight of the term that holds the one-shot sounds")
    ap.add_argument("--oneshot-batch", type=int, default=8, help="one-shot sounds added to each step")
    ap.add_argument("--held", help="render_mixes.py --wav folders (comma-separated) of songs never trained on: "
                                   "every --check-every steps the engine's analysis files them, and the best "
                                   "state is kept")
    ap.add_argument("--tool", help="with --held: the zelv-sound-class tool")
    ap.add_argument("--check-every", type=int, default=500)
    ap.add_argument("--check-jobs", type=int, default=3)
    ap.add_argument("--ema", type=float, default=0.0,
                    help="keep an exponential moving average of the weights with this decay (e.g. 0.999): "
                         "the checks, the kept state and the exported network are the averaged weights")
    a = ap.parse_args()
    if (a.oneshots or a.keep > 0) and not a.resume:
        sys.exit("--oneshots and --keep hold the network to a resumed one: give --resume")
    if a.scratch and not a.resume:
        sys.exit("--scratch starts afresh beside a resumed network: give --resume, or leave --scratch out")
    if a.width <= 0:
        sys.exit("--width is a factor above 0, e.g. 2")
    if a.held and not a.tool:
        sys.exit("--held needs --tool, the zelv-sound-class tool that files the songs")
    if not 0 <= a.ema < 1:
        sys.exit("--ema is a decay from 0 (no average) to below 1, e.g. 0.999")
    torch.set_num_threads(a.threads)
    # Outputs the network is sure of give gradients that underflow into subnormal numbers, which the
    # processor handles many times more slowly: steps took two and a half times as long after an hour.
    torch.set_flush_denormal(True)
    torch.manual_seed(a.seed)
    rng = np.random.default_rng(a.seed)
    model = TagNet(a.width)
    if a.eval_only:
        model.load_state_dict(torch.load(a.out + ".pt"))
    else:
        names = [f for f in ("train.npz", "more.npz", "mixes-train.npz") if os.path.exists(os.path.join(a.data, f))]
        parts = [np.load(os.path.join(a.data, f)) for f in names]
        # Averaged 2 x 8 once: the network's first step, and a shift in time by whole cells of 8
        # frames moves the averaged input as it moves the raw one.
        mel = np.concatenate([pooled(d["mel"]) for d in parts])
        y = np.concatenate([d["labels"] for d in parts]).astype(np.float32)
        kinds = np.concatenate([d["kind"] for d in parts])
        # Whole mixes are few beside the clips and stems: drawn more often.
        draw = np.where(kinds == "mix", a.mix_weight, 1.0)
        gm = group_matrix()
        # [N, 8]: the groups each clip's labels name. A bass guitar's "Plucked string instrument" names
        # no guitar: the content classes leave that row out where a bass guitar is heard in a low sound.
        named = y.copy()
        named[named[:, BASS] > 0, PLUCKED] = 0
        groups_held = (named @ gm.numpy()) > 0
        blend = groups_held.sum(axis=1) >= 2
        orchestra = groups_held[:, GROUPS.index("stringsBrass")] & (groups_held.sum(axis=1) == 1)
        draw = np.where(orchestra, draw * a.orchestra_weight, draw)
        for item in filter(None, a.alone_weight.split(",")):
            group, _, weight = item.partition("=")
            if group not in GROUPS:
                sys.exit(f"--alone-weight: there is no group {group!r}; the groups are {', '.join(GROUPS)}")
            alone = groups_held[:, GROUPS.index(group)] & (groups_held.sum(axis=1) == 1)
            draw = np.where(alone, draw * float(weight), draw)
            print(f"{int(alone.sum())} clips of {group} alone, drawn {float(weight):g} times as often", flush=True)
        draw /= draw.sum()
        # The one instrument group a clip of one kind of sound is (-1 for blends, mixes, silence, noise,
        # sine tones and voices), for the margin term.
        plain = ("Silence", "Sine wave", "Noise", "White noise", "Pink noise")
        not_instrument = y[:, [render_tagger.COL[c] for c in plain]].max(axis=1) > 0
        instrument = groups_held[:, :len(INSTRUMENT_GROUPS) - 1]  # drums to stringsBrass
        single_group = np.where((instrument.sum(axis=1) == 1) & ~not_instrument & (kinds != "mix"),
                                instrument.argmax(axis=1), -1)
        if a.stem_margin > 0:
            counts = {GROUPS[g]: int((single_group == g).sum()) for g in range(len(INSTRUMENT_GROUPS) - 1)}
            print(f"margin {a.margin:g} (weight {a.stem_margin:g}) on sounds of one group: {counts}", flush=True)
        print(f"{int(blend.sum())} blends of two groups or more, {int(orchestra.sum())} of strings, brass or woodwind alone",
              flush=True)
        print(f"{len(y)} training clips ({int((kinds == 'mix').sum())} mixes), {sum(p.numel() for p in model.parameters())} parameters", flush=True)
        teacher = model
        if a.resume:
            # The resumed network: the start (widened if need be), or with --scratch only the one
            # the new network is held to.
            model = read_network(a.resume)
            if a.width != model.width and not a.scratch:
                if a.width < model.width:
                    sys.exit(f"--resume: {a.resume} is of width {model.width:g}; a network is only widened "
                             f"(give --width {model.width:g} or more)")
                model = widened(model, a.width)
            teacher = model
            if a.scratch:
                model = TagNet(a.width)
            if a.keep > 0:
                # What the network heard on the clips of one kind of sound (no blend, no mix, no
                # stem) stays part of the target: the one-shot classifier is fitted on that ear.
                src = np.concatenate([np.full(len(d["kind"]), f) for d, f in zip(parts, names)])
                kept = (src != "mixes-train.npz") & ~blend
                teacher.eval()
                with torch.no_grad():
                    rows = np.flatnonzero(kept)
                    for b in range(0, len(rows), 64):
                        r = rows[b:b + 64]
                        heard = torch.sigmoid(teacher.pooled_logits(torch.from_numpy(mel[r])[:, None])).numpy()
                        y[r] = (1 - a.keep) * y[r] + a.keep * heard
                print(f"{len(rows)} clips keep {a.keep:g} of what the network heard as their target", flush=True)
        shots, shot_want, check, check_want = None, None, None, None
        if a.oneshots:
            # What the resumed network hears on the one-shot sounds is the target there, logit for logit.
            base = os.path.dirname(os.path.abspath(a.out))
            shots = np.concatenate([oneshot_mels(t, os.path.join(base, "oneshots-" + os.path.basename(t) + ".npz"))
                                    for t in a.oneshots.split(",")])
            teacher.eval()
            with torch.no_grad():
                shot_want = np.concatenate([teacher.pooled_logits(torch.from_numpy(shots[b:b + 64])[:, None]).numpy()
                                            for b in range(0, len(shots), 64)])
            if a.oneshot_check:
                check = oneshot_mels(a.oneshot_check, os.path.join(
                    base, "oneshots-" + os.path.basename(a.oneshot_check) + ".npz"))
                check_want = pooled_scores(teacher, check)
            print(f"{len(shots)} one-shot sounds hold the ear (weight {a.distil:g})", flush=True)
        ear_weight = torch.tensor([2.0 if idx in EAR else 1.0 for idx, _ in CLASSES])
        stage = BlendStage(model)
        not_guitar = 1.0 - stage.guitar_rows[0]
        best, base_fig = None, None
        averaged = Averaged(model, a.ema) if a.ema > 0 else None

        def checkpoint(step):
            nonlocal best, base_fig
            shown = averaged.net if averaged else model
            if base_fig is None and a.scratch:
                # A network from scratch is measured against the one it is held to, not its own start.
                base_fig = held_figures(a.tool, a.resume, a.held, a.check_jobs)
                show_figures(f"{step} (the resumed network)", base_fig, 0.0, merit(base_fig, base_fig))
                if step == 0:
                    return
            path = f"{a.out}.step{step}.onnx"
            export(shown, path)
            if a.stage:
                # The checks hear what the engine would: the network with the stage after it.
                import blend_stage
                staged = f"{a.out}.step{step}.staged.onnx"
                export(BlendStage(shown).eval(), staged)
                if a.unsure:
                    blend_stage.mark_unsure(staged, a.unsure)
                path = staged
            fig = held_figures(a.tool, path, a.held, a.check_jobs)
            if base_fig is None:
                base_fig = fig
            score = merit(fig, base_fig)
            drift = ear_drift(shown, check, check_want) if check is not None else 0.0
            show_figures(step, fig, drift, score)
            if step > 0 and (best is None or score > best[0]):
                best = (score, step, {k: v.clone() for k, v in shown.state_dict().items()})
                torch.save(best[2], a.out + ".best.pt")

        if a.held:
            checkpoint(0)
        opt = torch.optim.Adam(model.parameters(), lr=a.lr, weight_decay=1e-4)
        loss_fn = nn.BCEWithLogitsLoss()
        start = time.time()
        budget = a.minutes * 60
        step = 0
        while (step < a.steps) if a.steps else (time.time() - start < budget):
            frac = step / a.steps if a.steps else (time.time() - start) / budget
            for gr in opt.param_groups:
                gr["lr"] = a.lr * 0.5 * (1 + np.cos(np.pi * min(frac, 1))) * min(1.0, (step + 1) / (a.warmup + 1))
            idx = rng.choice(len(y), a.batch, p=draw)
            x = mel[idx]
            # Shift in time (the silence padding moves with it) so position carries no label.
            shift = rng.integers(0, x.shape[2], a.batch)
            x = np.stack([np.roll(x[i], shift[i], axis=1) for i in range(a.batch)])
            if a.resume and not a.scratch:
                frozen_norms(model)
            else:
                model.train()
            logits = model.pooled_logits(torch.from_numpy(x)[:, None])
            loss = loss_fn(logits, torch.from_numpy(y[idx]))
            mixed = torch.from_numpy(blend[idx])
            if a.blend_lead > 0 and bool(mixed.any()):
                # A blend is many things at once: no group of it may sound sure.
                heard = torch.sigmoid(logits[mixed])
                if a.lead_as_heard:
                    # Through the stage, a bass guitar's "Guitar" and "Plucked string instrument" left
                    # out as the content classes leave them: else a mix's bass leads unpenalised by
                    # the guitar those labels seem to name.
                    heard = stage.counted(stage.staged(heard))
                lead = lead_of(group_strength(heard, gm))
                loss = loss + a.blend_lead * torch.relu(lead - a.lead).mean()
            own = single_group[idx]
            if a.stem_margin > 0 and bool((own >= 0).any()):
                # A sound of one group should lead every other group by the margin, as the engine hears it.
                sel = torch.from_numpy(own >= 0)
                target = torch.from_numpy(own[own >= 0]).long()
                q = stage.staged(torch.sigmoid(logits[sel]))
                # The content classes' bass guitar rule: a bass heard as one counts no guitar.
                q = q * torch.where((target == GROUPS.index("bass"))[:, None], not_guitar, torch.ones_like(not_guitar))
                strength = group_strength(q, gm)
                mine = strength.gather(1, target[:, None])[:, 0]
                rest = strength.masked_fill(nn.functional.one_hot(target, len(GROUPS)).bool(), -1.0).amax(dim=1)
                loss = loss + a.stem_margin * torch.relu(a.margin - (mine - rest)).mean()
            if shots is not None:
                pick = rng.integers(0, len(shots), a.oneshot_batch)
                got = model.pooled_logits(torch.from_numpy(shots[pick])[:, None])
                gap = (got - torch.from_numpy(shot_want[pick])) ** 2 * ear_weight
                loss = loss + a.distil * gap.mean()
            opt.zero_grad()
            loss.backward()
            opt.step()
            if averaged:
                averaged.update(model)
            step += 1
            if step % 50 == 0:
                print(f"step {step} {time.time() - start:.0f}s loss {loss.item():.4f}", flush=True)
            if step % 250 == 0:
                torch.save((averaged.net if averaged else model).state_dict(), a.out + ".pt")
            if a.held and step % a.check_every == 0:
                checkpoint(step)
        print(f"trained {step} steps of {a.batch} clips in {(time.time() - start) / 60:.1f} minutes", flush=True)
        if averaged:
            model.load_state_dict(averaged.net.state_dict())
        torch.save(model.state_dict(), a.out + ".pt")
        if best is not None:
            print(f"kept the state of step {best[1]} (merit {best[0]:.0f}), the best on the held songs", flush=True)
            model.load_state_dict(best[2])
            torch.save(best[2], a.out + ".pt")
    model.eval()
    export(model, a.out)
    write_reference(model)
    print(f"{a.out}: {os.path.getsize(a.out)} bytes")
    for name, title in (("val.npz", "held-in soundfonts, other clips"),
                        ("test.npz", "held-out soundfont (MuseScore General)")):
        if os.path.exists(os.path.join(a.data, name)):
            report(model, os.path.join(a.data, name), title)


if __name__ == "__main__":
    main()
