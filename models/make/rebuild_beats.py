#!/usr/bin/python3
"""Rebuild the training module from a shipped beats.onnx, so training can go on from it.

    models/make/rebuild_beats.py beats.onnx OUT.pt

The exporter keeps the module's parameter names as initializer names, so the weights go back
one for one. The rebuilt module is then checked against the ONNX file itself, its graph evaluated node by
node in numpy (the file holds only Transpose, Constant, Reshape, Conv, Elu and Add), on the
fixed pulse input and on a random input; the state is written only when both curves agree.
"""
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export_beats  # noqa: E402
import train_beats  # noqa: E402


def load(path):
    import onnx
    from onnx import numpy_helper

    inits = {i.name: numpy_helper.to_array(i) for i in onnx.load(path).graph.initializer}
    channels = inits["inp.weight"].shape[0]
    model = train_beats.BeatNet(channels)
    state = model.state_dict()
    missing = [k for k in state if k not in inits]
    if missing:
        raise SystemExit(f"{path} lacks the weights {', '.join(missing)}: not a file this exporter wrote")
    for k in state:
        if tuple(inits[k].shape) != tuple(state[k].shape):
            raise SystemExit(f"{path}: {k} has shape {inits[k].shape}, the module wants {tuple(state[k].shape)}")
        state[k] = torch.from_numpy(inits[k].copy())
    model.load_state_dict(state)
    model.eval()
    return model, channels


def run_graph(path, x):
    """The file's two outputs for input x, every node computed in numpy (float64)."""
    import onnx
    from onnx import helper, numpy_helper

    g = onnx.load(path).graph
    v = {i.name: numpy_helper.to_array(i).astype(np.float64) for i in g.initializer}
    v[g.input[0].name] = x[None].astype(np.float64)
    for node in g.node:
        at = {a.name: helper.get_attribute_value(a) for a in node.attribute}
        ins = [v[i] for i in node.input]
        if node.op_type == "Transpose":
            out = np.transpose(ins[0], at["perm"])
        elif node.op_type == "Constant":
            out = numpy_helper.to_array(at["value"])
        elif node.op_type == "Reshape":
            shape = [ins[0].shape[k] if d == 0 else int(d) for k, d in enumerate(ins[1])]
            out = ins[0].reshape(shape)
        elif node.op_type == "Elu":
            a = at.get("alpha", 1.0)
            out = np.where(ins[0] > 0, ins[0], a * np.expm1(np.minimum(ins[0], 0)))
        elif node.op_type == "Add":
            out = ins[0] + ins[1]
        elif node.op_type == "Conv":
            xin, w = ins[0], ins[1]
            kh, kw = at["kernel_shape"]
            if kh != 1 or at.get("group", 1) != 1 or list(at.get("strides", [1, 1])) != [1, 1]:
                raise SystemExit(f"unexpected convolution in {path}: {at}")
            dil = at.get("dilations", [1, 1])[1]
            pads = at.get("pads", [0, 0, 0, 0])
            xp = np.pad(xin, ((0, 0), (0, 0), (pads[0], pads[2]), (pads[1], pads[3])))
            t = xp.shape[3] - dil * (kw - 1)
            out = sum(np.einsum("oc,bcht->boht", w[:, :, 0, k], xp[:, :, :, k * dil:k * dil + t]) for k in range(kw))
            if len(ins) > 2:
                out = out + ins[2][None, :, None, None]
        else:
            raise SystemExit(f"{path} has a {node.op_type} node, which this check does not evaluate")
        v[node.output[0]] = out
    return [v[o.name] for o in g.output]


def largest_difference(model, path, x):
    got = run_graph(path, x)
    with torch.no_grad():
        a, b = model(torch.from_numpy(x)[None])
    return max(float(np.abs(got[0].reshape(-1) - a[0].numpy()).max()),
               float(np.abs(got[1].reshape(-1) - b[0].numpy()).max()))


def main():
    src, out = sys.argv[1], sys.argv[2]
    model, channels = load(src)
    rng = np.random.RandomState(0)
    inputs = {"pulse": export_beats.pulse_input(),
              "random": rng.uniform(0, 4, (train_beats.CHUNK, 128)).astype(np.float32)}
    worst = 0.0
    for name, x in inputs.items():
        d = largest_difference(model, src, x)
        print(f"{name} input: largest difference from the ONNX file {d:.2e}")
        worst = max(worst, d)
    if worst > 1e-3:
        raise SystemExit("the rebuilt module does not give the file's outputs; nothing written")
    torch.save(model.state_dict(), out)
    print(f"channels {channels}, parameters {sum(p.numel() for p in model.parameters())}: wrote {out}")


if __name__ == "__main__":
    main()
