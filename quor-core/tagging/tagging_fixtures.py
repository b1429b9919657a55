#!/usr/bin/python3
"""Fixtures and numpy references for the tagging tests.

Usage: tagging_fixtures.py KIND OUT_DIR

Every kind writes its inputs and the answers a plain numpy reading of the arithmetic gives, as
raw little-endian float32 files (".f32") or JSON, into OUT_DIR. The tests compare the engine with
these answers. Networks are made with onnx.helper and stay tiny.
"""
import json
import os
import sys

import numpy as np

RNG = np.random.default_rng(20261216)


def f32(path, values):
    np.asarray(values, dtype="<f4").tofile(path)


def front_end(x, bank):
    """The music model's front end: 1024-sample periodic Hann frames every 480 samples, power
    spectrum, 64 bands in dB (floor 1e-10), reflected edges."""
    x = np.asarray(x, dtype=np.float64)
    n = len(x)
    frames = n // 480 + 1
    k = np.arange(1024, dtype=np.float32)
    window = (np.float32(0.5) - np.float32(0.5) * np.cos(k * np.float32(6.2831855) * np.float32(1 / 1024))).astype(np.float64)
    out = np.zeros((frames, 64))
    m = 2 * n - 2
    for i in range(frames):
        p = i * 480 - 512 + np.arange(1024)
        if n == 1:
            seg = np.full(1024, x[0])
        else:
            q = np.mod(p, m)
            seg = np.where(q < n, x[np.minimum(q, n - 1)], x[np.clip(m - q, 0, n - 1)])
        spectrum = np.fft.rfft(seg * window)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        e = power @ bank.astype(np.float64)
        out[i] = np.where(bank.any(axis=0), 10 * np.log10(np.maximum(e, 1e-10)), -100.0)
    return out


def kind_frontend(out):
    bank = RNG.uniform(0, 1, size=(513, 64)).astype(np.float32)
    bank[RNG.uniform(size=bank.shape) < 0.7] = 0
    bank[:, 5] = 0          # a band without weights
    bank[:, 7] = 0
    bank[512, 7] = 0.5      # a band whose only weight is the last bin
    f32(os.path.join(out, "melfb.f32"), bank.reshape(-1))
    for name, n in (("one", 1), ("short", 1000), ("long", 2400)):
        x = RNG.uniform(-0.5, 0.5, size=n).astype(np.float32)
        f32(os.path.join(out, f"{name}.f32"), x)
        f32(os.path.join(out, f"{name}_expected.f32"), front_end(x, bank).reshape(-1))


def cubic(x):
    x = np.abs(x)
    return np.where(x <= 1, 1.25 * x ** 3 - 2.25 * x ** 2 + 1,
                    np.where(x < 2, -0.75 * x ** 3 + 3.75 * x ** 2 - 6 * x + 3, 0))


def stretch(frames, r):
    m = len(frames)
    c = m - 1
    out = np.zeros((r, frames.shape[1]))
    for i in range(r):
        p = c / (r - 1) * i
        k = int(np.floor(p))
        t = p - k
        for j, d in zip(range(-1, 3), (t + 1, t, 1 - t, 2 - t)):
            out[i] += cubic(d) * frames[min(max(k + j, 0), c)]
    return out


def kind_stretch(out):
    frames = RNG.normal(size=(1001, 64)).astype(np.float32)
    f32(os.path.join(out, "frames.f32"), frames.reshape(-1))
    f32(os.path.join(out, "expected.f32"), stretch(frames.astype(np.float64), 1024).reshape(-1))


def kind_layer(out):
    x = RNG.normal(size=12).astype(np.float32)
    cues = np.abs(RNG.normal(size=4)).astype(np.float32)
    hw = RNG.normal(size=(6, 12)).astype(np.float32)
    hb = RNG.normal(size=6).astype(np.float32)
    w = RNG.normal(size=(3, 6)).astype(np.float32)
    b = RNG.normal(size=3).astype(np.float32)
    cmean = RNG.normal(size=4).astype(np.float32)
    cstd = np.abs(RNG.normal(size=4)).astype(np.float32) + 0.1
    cw = RNG.normal(size=(3, 4)).astype(np.float32)
    cb = RNG.normal(size=3).astype(np.float32)
    weight = np.float32(0.25)
    layer = {"labels": ["a", "b", "c"], "w": w.tolist(), "b": b.tolist(), "multi": True,
             "hidden": {"w": hw.tolist(), "b": hb.tolist()},
             "cues": {"mean": cmean.tolist(), "std": cstd.tolist(), "w": cw.tolist(), "b": cb.tolist(),
                      "weight": float(weight)}}
    with open(os.path.join(out, "layer.json"), "w") as f:
        json.dump(layer, f)
    h = np.maximum(hw.astype(np.float64) @ x + hb, 0)
    logits = w.astype(np.float64) @ h + b
    z = (np.log(np.maximum(cues.astype(np.float64), 0) + 1e-4) - cmean) / np.maximum(cstd, 1e-6)
    c = cw.astype(np.float64) @ z + cb
    f32(os.path.join(out, "x.f32"), x)
    f32(os.path.join(out, "cues.f32"), cues)
    f32(os.path.join(out, "logits.f32"), logits)
    f32(os.path.join(out, "logits_with.f32"), c * weight + logits * (1 - weight))


def save_model(path, nodes, inputs, outputs, initializers):
    import onnx
    from onnx import helper
    graph = helper.make_graph(nodes, os.path.basename(path), inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name="zelv-tests")
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, path)


def mean_network(path, input_name, input_shape, axis, width, out_width, output_name, sigmoid):
    """input -> mean over `axis` -> [1, width] -> x·W + b (-> sigmoid): a stand-in that depends on
    every input value and whose answer numpy gives exactly."""
    from onnx import helper, numpy_helper, TensorProto
    w = (RNG.normal(size=(width, out_width)) * 0.2).astype(np.float32)
    b = (RNG.normal(size=out_width) * 0.1).astype(np.float32)
    nodes = [helper.make_node("ReduceMean", [input_name], ["mean"], axes=[axis], keepdims=0),
             helper.make_node("Reshape", ["mean", "shape"], ["flat"]),
             helper.make_node("MatMul", ["flat", "W"], ["xw"]),
             helper.make_node("Add", ["xw", "b"], ["logits" if sigmoid else output_name])]
    if sigmoid:
        nodes.append(helper.make_node("Sigmoid", ["logits"], [output_name]))
    save_model(path, nodes, [helper.make_tensor_value_info(input_name, TensorProto.FLOAT, input_shape)],
               [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, [1, out_width])],
               [numpy_helper.from_array(w, "W"), numpy_helper.from_array(b, "b"),
                numpy_helper.from_array(np.array([1, width], np.int64), "shape")])

    def run(x):
        y = x.astype(np.float64).mean(axis=axis).reshape(1, width) @ w + b
        return 1 / (1 + np.exp(-y)) if sigmoid else y
    return run


def kind_tagger(out):
    """A stand-in tagger: 128 bands by ten frames to 527 scores (the per-band means through one
    sigmoid layer). The frame count is declared: the inference library computes NaN for a mean
    over a dimension the file leaves open, even once the shape is fixed at load."""
    run = mean_network(os.path.join(out, "tagger.onnx"), "mel", [1, 1, 128, 10], 3, 128, 527, "scores", True)
    mel = RNG.normal(size=(1, 1, 128, 10)).astype(np.float32)
    f32(os.path.join(out, "mel.f32"), mel.reshape(-1))
    f32(os.path.join(out, "scores.f32"), run(mel).reshape(-1))


MOOD_WORDS = {
    "calm": ["calm", "relaxing", "peaceful", "soothing", "gentle", "meditative"],
    "happy/uplifting": ["happy", "uplifting", "cheerful", "joyful", "positive", "optimistic"],
    "sad/melancholic": ["sad", "melancholic", "melancholy", "sorrowful", "gloomy", "lonely"],
    "dark/tense": ["dark", "tense", "ominous", "sinister", "eerie", "suspenseful"],
    "energetic": ["energetic", "powerful", "intense", "lively", "high energy", "aggressive"],
    "romantic": ["romantic", "love", "sensual", "seductive", "sexy"],
}
MOOD_TEMPLATES = ["This song is {}.", "The mood of this song is {}.", "This music sounds {}."]
GENRES = ["blues", "classical", "country", "disco", "hip hop", "jazz", "metal", "pop", "reggae", "rock",
          "electronic", "house", "techno", "drum and bass", "dubstep", "ambient", "folk", "soul", "funk", "r&b",
          "latin", "orchestral", "world", "punk", "indie", "gospel", "trap", "lo-fi", "experimental"]
GENRE_TEMPLATES = ["a {} sounding song", "This is a {} piece of music.", "an example of {} music"]


def unit(v):
    n = np.sqrt((v ** 2).sum())
    return v / n if n > 0 else v


def softmax(x):
    e = np.exp(x - x.max())
    return e / e.sum()


def kind_music(out):
    """A whole model folder with a stand-in network (the per-band means of the 1,024 frames through
    one layer to 512 values), a filterbank, a label file, a text bank and both task layers; and a
    three-second signal with the embedding, genre and mood scores numpy gives for it."""
    folder = os.path.join(out, "model")
    os.makedirs(folder, exist_ok=True)
    run = mean_network(os.path.join(folder, "music.onnx"), "frames", [1, 1, 1024, 64], 2, 64, 512, "embedding",
                       False)
    bank = RNG.uniform(0, 1, size=(513, 64)).astype(np.float32)
    bank[RNG.uniform(size=bank.shape) < 0.8] = 0
    f32(os.path.join(folder, "music_melfb.f32"), bank.reshape(-1))

    words = [w for ws in MOOD_WORDS.values() for w in ws] + GENRES + ["unused"]
    templates = MOOD_TEMPLATES + GENRE_TEMPLATES
    rows = RNG.normal(size=(len(words), len(templates), 512)).astype(np.float32)
    with open(os.path.join(folder, "music_text_bank.json"), "w") as f:
        json.dump({"logit_scale": 99.0, "words": words, "templates": templates}, f)
    f32(os.path.join(folder, "music_text_bank.f32"), rows.reshape(-1))

    def task(labels, words_of, tmpl):
        return np.stack([unit(sum(rows[words.index(w), templates.index(t)].astype(np.float64)
                                  for w in words_of(l) for t in tmpl)) for l in labels])
    mood_emb = task(list(MOOD_WORDS), lambda l: MOOD_WORDS[l], MOOD_TEMPLATES)
    genre_emb = task(GENRES, lambda l: [l], GENRE_TEMPLATES)

    scale = 20.0
    with open(os.path.join(folder, "music_labels.json"), "w") as f:
        json.dump({"logit_scale": scale, "tasks": {"genre": {"labels": ["x", "y"], "emb": [[1.0], [0.0]]}}}, f)
    mood_w = (RNG.normal(size=(6, 512)) * 0.5).astype(np.float32)
    mood_b = (RNG.normal(size=6) * 0.1).astype(np.float32)
    with open(os.path.join(folder, "music_layer_mood.json"), "w") as f:
        json.dump({"labels": list(MOOD_WORDS), "w": mood_w.tolist(), "b": mood_b.tolist()}, f)
    with open(os.path.join(folder, "music_layer_genre.json"), "w") as f:
        json.dump({"labels": ["rock"], "w": [[0.0]], "b": [0.0], "multi": True}, f)

    t = np.arange(144000) / 48000.0
    signal = (0.3 * np.sin(2 * np.pi * 220 * t) + 0.1 * np.sin(2 * np.pi * 1760 * t)
              + 0.05 * RNG.normal(size=t.size)).astype(np.float32)
    f32(os.path.join(out, "signal.f32"), signal)
    window = np.resize(signal, 480000)
    frames = front_end(window, bank)[:1001]
    stretched = stretch(frames, 1024)
    embedding = unit(run(stretched.reshape(1, 1, 1024, 64)).reshape(-1)[:512])
    f32(os.path.join(out, "embedding.f32"), embedding)
    f32(os.path.join(out, "genre_scores.f32"), softmax(scale * (genre_emb @ embedding)))
    f32(os.path.join(out, "mood_scores.f32"), softmax(mood_w.astype(np.float64) @ embedding + mood_b))


def train(x, y):
    """Logistic regression as the engine learns a tag: 200 full-batch steps with momentum 0.9,
    step 0.005, weight penalty 0.3, each class carrying half the weight; all in float32."""
    x = x.astype(np.float32)
    f32_ = np.float32
    w = np.zeros(x.shape[1], np.float32); v = np.zeros_like(w); b = f32_(0); vb = f32_(0)
    p_count = f32_(max(int(y.sum()), 1)); n_count = f32_(max(len(y) - int(y.sum()), 1))
    for _ in range(200):
        z = x @ w + b
        p = f32_(1) / (f32_(1) + np.exp(-z))
        f = (p - y.astype(np.float32)) * f32_(0.5) / np.where(y, p_count, n_count)
        g = (f[:, None] * x).sum(axis=0)
        gb = f.sum()
        v = f32_(0.9) * v - f32_(0.005) * (g + f32_(0.3) * w)
        w = w + v
        vb = f32_(0.9) * vb - f32_(0.005) * gb
        b = b + vb
    return w, b


def pick_threshold(pairs, n, target):
    pairs = sorted(pairs, key=lambda p: -p[0])
    t_count = max(sum(1 for _, pos in pairs if pos), 1)
    best = None
    tp = 0
    for k in range(1, len(pairs) + 1):
        tp += pairs[k - 1][1]
        score = pairs[k - 1][0]
        apart = k == len(pairs) or score > pairs[k][0]
        if k >= n and tp / k >= target and apart and score > 0.5:
            best = (score, tp / k, tp / t_count)
    if best:
        return best
    above = [pos for s, pos in pairs if s >= 0.5]
    return (None, sum(above) / len(above), sum(above) / t_count) if above else (None, 0.0, 0.0)


def kind_train(out):
    x = RNG.normal(size=(40, 16)).astype(np.float32)
    y = (x[:, 0] + 0.5 * x[:, 3] + 0.3 * RNG.normal(size=40)) > 0.2
    w, b = train(x, y)
    f32(os.path.join(out, "x.f32"), x.reshape(-1))
    f32(os.path.join(out, "y.f32"), y.astype(np.float32))
    f32(os.path.join(out, "w.f32"), w)
    f32(os.path.join(out, "b.f32"), [b])
    scores = RNG.uniform(0.3, 1.0, size=60).round(2).astype(np.float32)
    positive = (scores + RNG.normal(scale=0.15, size=60)) > 0.6
    f32(os.path.join(out, "scores.f32"), scores)
    f32(os.path.join(out, "positive.f32"), positive.astype(np.float32))
    picks = []
    for n, target in ((3, 0.8), (10, 0.98), (3, 0.9), (60, 0.99)):
        t, pr, rc = pick_threshold(list(zip(scores.tolist(), positive.tolist())), n, target)
        picks += [np.nan if t is None else t, pr, rc]
    f32(os.path.join(out, "picks.f32"), picks)


KINDS = {"train": kind_train, "frontend": kind_frontend, "stretch": kind_stretch, "layer": kind_layer, "tagger": kind_tagger,
         "music": kind_music}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in KINDS:
        sys.exit("usage: tagging_fixtures.py {" + ",".join(KINDS) + "} OUT_DIR")
    os.makedirs(sys.argv[2], exist_ok=True)
    KINDS[sys.argv[1]](sys.argv[2])
