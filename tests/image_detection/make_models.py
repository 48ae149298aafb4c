#!/usr/bin/python3
"""Writes small ONNX models that honour the piece detector's contract (input [1,3,640,640],
output [1,16,N]) and a few that break it, for the recognition tests and benchmarks.

  colour.onnx    reads the colour at the middle of each of the 64 cells: a red level of
                 10 + 10 k (k = 0..5, black classes) or 200 + 10 (k - 6) (white classes)
                 scores class k with 1, fading to 0 five levels away; one box per cell
  constant.onnx  always the same 6 candidates (see CONSTANT below), whatever the input
  rank2.onnx     output [16, 4]          channels20.onnx  output [1, 20, 4]
  short.onnx     output [1, 16, 4] from an input that must be [1, 3, 320, 320]
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

IMAGE = helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 640, 640])

# Candidates of the constant model: cx, cy, w, h, then 12 class scores.
CONSTANT = np.array([
    # two equal best scores (classes 3 and 9): the lower index wins, the other is the alternative
    [100, 100, 60, 60] + [0, 0, 0, 0.7, 0, 0, 0, 0, 0, 0.7, 0, 0],
    # best score exactly at the 0.25 threshold survives the decoding
    [300, 100, 60, 60] + [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.25],
    # overlaps the first box: suppressed whatever its class
    [0, 0, 0, 0] + [0] * 12,
    # below the threshold
    [500, 500, 60, 60] + [0.2] * 12,
    # negative second score is raised to 0
    [500, 300, 60, 60] + [0.9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1],
    # NaN box and scores never reach the result
    [float("nan")] * 4 + [float("nan")] * 12,
], dtype=np.float32)
shift = 10.0  # overlap 50 x 60: IoU 0.71
CONSTANT[2, :4] = [100 + shift, 100, 60, 60]
CONSTANT[2, 4 + 5] = 0.6  # a black rook


def save(graph, path, opset=13):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def constant_graph(values, name, image=IMAGE):
    """Output = values + 0 * mean(input), so the input stays part of the graph."""
    const = numpy_helper.from_array(values, "values")
    nodes = [
        helper.make_node("ReduceMean", ["images"], ["mean"], axes=[0, 1, 2, 3], keepdims=0),
        helper.make_node("Mul", ["mean", "zero"], ["nothing"]),
        helper.make_node("Add", ["values", "nothing"], ["output0"]),
    ]
    out = helper.make_tensor_value_info("output0", TensorProto.FLOAT, list(values.shape))
    return helper.make_graph(nodes, name, [image], [out],
                             [const, numpy_helper.from_array(np.array(0, np.float32), "zero")])


def constant_model(path):
    values = CONSTANT.T.reshape(1, 16, -1).copy()
    save(constant_graph(values, "constant"), path)


def colour_model(path):
    boxes = np.zeros((1, 4, 64), np.float32)
    for i in range(64):
        row, col = divmod(i, 8)
        boxes[0, :, i] = [(col + 0.5) * 80, (row + 0.5) * 80, 70, 70]
    targets = np.array([10 + 10 * k for k in range(6)] + [200 + 10 * k for k in range(6)],
                       np.float32).reshape(1, 12, 1)
    init = [
        numpy_helper.from_array(boxes, "boxes"),
        numpy_helper.from_array(targets, "targets"),
        numpy_helper.from_array(np.array([0, 30, 30], np.int64), "starts"),
        numpy_helper.from_array(np.array([1, 640, 640], np.int64), "ends"),
        numpy_helper.from_array(np.array([1, 2, 3], np.int64), "axes"),
        numpy_helper.from_array(np.array([1, 1, 64], np.int64), "shape"),
        numpy_helper.from_array(np.array(255.0 / 5.0, np.float32), "scale"),
        numpy_helper.from_array(np.array(1.0, np.float32), "one"),
    ]
    nodes = [
        # the red plane from (30, 30) on, pooled in 20 x 20 windows every 80 pixels:
        # the middle of each cell
        helper.make_node("Slice", ["images", "starts", "ends", "axes"], ["red"]),
        helper.make_node("AveragePool", ["red"], ["cells"], kernel_shape=[20, 20], strides=[80, 80]),
        helper.make_node("Reshape", ["cells", "shape"], ["levels"]),
        helper.make_node("Mul", ["levels", "scale"], ["scaled"]),
        helper.make_node("Div", ["targets", "scale_back"], ["targets_scaled"]),
        helper.make_node("Sub", ["scaled", "targets_scaled"], ["diff"]),
        helper.make_node("Abs", ["diff"], ["distance"]),
        helper.make_node("Sub", ["one", "distance"], ["closeness"]),
        helper.make_node("Relu", ["closeness"], ["scores"]),
        helper.make_node("Concat", ["boxes", "scores"], ["output0"], axis=1),
    ]
    init.append(numpy_helper.from_array(np.array(5.0, np.float32), "scale_back"))
    out = helper.make_tensor_value_info("output0", TensorProto.FLOAT, [1, 16, 64])
    save(helper.make_graph(nodes, "colour", [IMAGE], [out], init), path)


def main(folder):
    constant_model(f"{folder}/constant.onnx")
    colour_model(f"{folder}/colour.onnx")
    save(constant_graph(np.zeros((16, 4), np.float32), "rank2"), f"{folder}/rank2.onnx")
    save(constant_graph(np.zeros((1, 20, 4), np.float32), "channels20"), f"{folder}/channels20.onnx")
    small = helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 320, 320])
    save(constant_graph(np.zeros((1, 16, 4), np.float32), "short", small), f"{folder}/short.onnx")
    with open(f"{folder}/garbage.onnx", "wb") as f:
        f.write(b"this is not an onnx model\x00\x01\x02")


if __name__ == "__main__":
    main(sys.argv[1])
