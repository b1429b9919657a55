#!/usr/bin/python3
"""Put the blend stage after a trained tagger's scores and export the whole as one network.

    models/make/blend_stage.py IN.onnx OUT.onnx [--from 0.3] [--to 0.6]

A blend of many kinds of instrument (a mix) should name each kind about once, as the training
labels of a mix do, so that no kind leads by the number of its labels; a sound of one kind keeps
its scores. After the 39 sigmoids, each instrument group's strongest weighted label M is taken
(as the eighth root of the sum of eighth powers of weight x score, the weights those the content
classes give the labels); b rises from 0 where the other groups' M add up to --from, to 1 where
they add up to --to; and every label of a group is scaled by (1 - b) + b x min(M / N, 1), N the
group's strength as the content classes add it (the root of the sum of squares). Labels of no
instrument group (music, silence, noise, sine) are left as they are.

Made of MatMul, Mul, Add, Sub, Div, Sqrt, Relu and ReduceMax at opset 11, which the engine's
runtime runs; the export is checked against that runtime. Also writes make/reference/tagger.txt
for the new file, as train_tagger.py does.
"""
import argparse

import numpy as np
import torch

import train_tagger as tt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source", help="a tagger.onnx of train_tagger.py (a file that has the stage already is read without it)")
    ap.add_argument("out")
    ap.add_argument("--from", dest="start", type=float, default=0.3)
    ap.add_argument("--to", dest="full", type=float, default=0.6)
    a = ap.parse_args()
    base = tt.read_network(a.source)
    base.eval()
    model = tt.BlendStage(base, a.start, a.full)
    model.eval()
    tt.export(model, a.out)
    import cv2

    net = cv2.dnn.readNetFromONNX(a.out)
    for name, block in (("fixed input", tt.fixed_input()), ("1 kHz sine", tt.sine_block())):
        x = block[None, None].astype(np.float32)
        net.setInput(x)
        got = net.forward()
        with torch.no_grad():
            want = model(torch.from_numpy(x)).numpy()
            plain = base(torch.from_numpy(x)).numpy()
        print(f"{name}: engine runtime against torch {np.abs(got - want).max():.2e}, "
              f"stage against none {np.abs(want - plain).max():.2e}")
    tt.write_reference(model)


if __name__ == "__main__":
    main()
