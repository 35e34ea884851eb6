#!/usr/bin/python3
# Turns a TensorFlow.js graph model (model.json + weight shards) of plain
# convolutional layers into an ONNX model that OpenCV's DNN module reads.
# Only the operations the face mesh uses are known; anything else is refused,
# so a changed model fails at install time instead of giving wrong points.
# The ONNX input is NCHW (what cv::dnn::blobFromImage gives); NHWC is gone.
# Usage: tfjs-to-onnx.py <model.json> <out.onnx> <output name>...
import base64
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def fail(msg):
    sys.exit("tfjs-to-onnx: " + msg)


def load_weights(model_path, manifest):
    folder = os.path.dirname(model_path)
    weights = {}
    for group in manifest:
        data = b"".join(open(os.path.join(folder, p), "rb").read() for p in group["paths"])
        off = 0
        for w in group["weights"]:
            shape = [int(d) for d in w["shape"]]
            count = int(np.prod(shape)) if shape else 1
            q = w.get("quantization")
            if q:
                kind = {"float16": np.float16, "uint8": np.uint8, "uint16": np.uint16}.get(q["dtype"])
                if kind is None:
                    fail("unknown quantization " + q["dtype"])
                a = np.frombuffer(data, kind, count, off)
                off += a.nbytes
                if q["dtype"] == "float16":
                    a = a.astype(np.float32)
                else:
                    a = a.astype(np.float32) * float(q["scale"]) + float(q["min"])
            else:
                kind = {"float32": np.float32, "int32": np.int32}.get(w["dtype"])
                if kind is None:
                    fail("unknown weight type " + w["dtype"])
                a = np.frombuffer(data, kind, count, off)
                off += a.nbytes
            weights[w["name"]] = a.reshape(shape)
        if off != len(data):
            fail("weight shards do not match their manifest")
    return weights


def attr_list(node, key):
    return [int(i) for i in node.get("attr", {}).get(key, {}).get("list", {}).get("i", [])]


def attr_str(node, key):
    s = node.get("attr", {}).get(key, {}).get("s")
    return base64.b64decode(s).decode() if s else ""


def same_pads(size, k, s):
    out = (size + s - 1) // s
    total = max((out - 1) * s + k - size, 0)
    return total // 2, total - total // 2, out


def main():
    if len(sys.argv) < 4:
        fail("usage: tfjs-to-onnx.py <model.json> <out.onnx> <output>...")
    model_path, out_path, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
    j = json.load(open(model_path))
    if j.get("format") != "graph-model":
        fail("not a graph model")
    weights = load_weights(model_path, j["weightsManifest"])
    nodes = {n["name"]: n for n in j["modelTopology"]["node"]}
    outputs = j["signature"]["outputs"]

    def src(name):
        return name.split(":")[0].lstrip("^")

    onnx_nodes, inits, shapes, done = [], [], {}, {}

    def const(name, value):
        inits.append(numpy_helper.from_array(np.ascontiguousarray(value), name))
        return name

    def emit(node):
        name = node["name"]
        if name in done:
            return done[name]
        op = node["op"]
        ins = [src(i) for i in node.get("input", [])]
        if op == "Placeholder":
            dims = [int(d["size"]) for d in node["attr"]["shape"]["shape"]["dim"]]
            if len(dims) != 4:
                fail("input is not NHWC")
            shapes["input"] = (dims[3], dims[1], dims[2])
            done[name] = "input"
            return "input"
        if op == "Const":
            done[name] = name
            return name
        if op == "Identity":
            done[name] = emit(nodes[ins[0]])
            return done[name]
        x = emit(nodes[ins[0]])
        c, h, w = shapes[x]
        out = name
        if op in ("_FusedConv2D", "DepthwiseConv2dNative"):
            if attr_str(node, "data_format") not in ("", "NHWC"):
                fail(name + ": not NHWC")
            if any(d != 1 for d in attr_list(node, "dilations")):
                fail(name + ": dilation")
            k = weights[ins[1]]
            kh, kw = k.shape[0], k.shape[1]
            strides = attr_list(node, "strides")[1:3]
            if attr_str(node, "padding") == "SAME":
                t, b, oh = same_pads(h, kh, strides[0])
                l, r, ow = same_pads(w, kw, strides[1])
            elif attr_str(node, "padding") == "VALID":
                t = b = l = r = 0
                oh, ow = (h - kh) // strides[0] + 1, (w - kw) // strides[1] + 1
            else:
                fail(name + ": padding " + attr_str(node, "padding"))
            if op == "DepthwiseConv2dNative":
                if k.shape[3] != 1:
                    fail(name + ": channel multiplier")
                wt = k.transpose(2, 3, 0, 1)  # H W C 1 -> C 1 H W
                group, oc, extra, fused = c, c, [], []
            else:
                wt = k.transpose(3, 2, 0, 1)  # H W I O -> O I H W
                group, oc = 1, k.shape[3]
                fused = [base64.b64decode(f).decode() for f in node["attr"]["fused_ops"]["list"]["s"]]
                extra = ins[2:]
                if not fused or fused[0] != "BiasAdd":
                    fail(name + ": fused " + ",".join(fused))
            conv_ins = [x, const(name + "/w", wt.astype(np.float32))]
            if fused:
                conv_ins.append(const(name + "/b", weights[extra[0]].reshape(-1).astype(np.float32)))
            conv_out = name + "/conv" if len(fused) > 1 else out
            # TensorFlow's SAME pads the far side more; said as SAME_UPPER, OpenCV pads
            # inside the convolution instead of copying the input into a padded one.
            pad = {"auto_pad": "SAME_UPPER"} if (t, l) != (b, r) else {"pads": [t, l, b, r]}
            onnx_nodes.append(helper.make_node("Conv", conv_ins, [conv_out], name=name + "/Conv",
                                               kernel_shape=[kh, kw], strides=strides, group=group, **pad))
            shapes[conv_out] = (oc, oh, ow)
            if len(fused) == 2:
                if fused[1] == "Prelu":
                    slope = weights[extra[1]].reshape(-1, 1, 1).astype(np.float32)
                    onnx_nodes.append(helper.make_node("PRelu", [conv_out, const(name + "/slope", slope)], [out]))
                elif fused[1] == "Relu":
                    onnx_nodes.append(helper.make_node("Relu", [conv_out], [out]))
                else:
                    fail(name + ": fused " + fused[1])
            elif len(fused) > 2:
                fail(name + ": fused " + ",".join(fused))
            shapes[out] = (oc, oh, ow)
        elif op == "AddV2" or op == "Add":
            y = emit(nodes[ins[1]])
            if shapes[y] != shapes[x]:
                fail(name + ": add of unequal shapes")
            onnx_nodes.append(helper.make_node("Add", [x, y], [out]))
            shapes[out] = shapes[x]
        elif op == "Prelu":
            slope = weights[ins[1]].reshape(-1, 1, 1).astype(np.float32)
            onnx_nodes.append(helper.make_node("PRelu", [x, const(name + "/slope", slope)], [out]))
            shapes[out] = shapes[x]
        elif op == "Relu":
            onnx_nodes.append(helper.make_node("Relu", [x], [out]))
            shapes[out] = shapes[x]
        elif op == "Sigmoid":
            onnx_nodes.append(helper.make_node("Sigmoid", [x], [out]))
            shapes[out] = shapes[x]
        elif op == "MaxPool":
            k = attr_list(node, "ksize")[1:3]
            s = attr_list(node, "strides")[1:3]
            if attr_str(node, "padding") != "VALID":
                fail(name + ": pool padding")
            onnx_nodes.append(helper.make_node("MaxPool", [x], [out], kernel_shape=k, strides=s))
            shapes[out] = (c, (h - k[0]) // s[0] + 1, (w - k[1]) // s[1] + 1)
        elif op == "Pad":
            p = weights[ins[1]].astype(np.int64)  # NHWC rows of (before, after)
            if p[0].any():
                fail(name + ": batch padding")
            order = [0, 3, 1, 2]
            pads = [p[i][0] for i in order] + [p[i][1] for i in order]
            onnx_nodes.append(helper.make_node("Pad", [x, const(name + "/pads", np.array(pads, np.int64))], [out]))
            shapes[out] = (c + p[3].sum(), h + p[1].sum(), w + p[2].sum())
        elif op == "Reshape":
            target = weights[ins[1]].astype(np.int64)
            if list(target[:1]) != [-1] or len(target) != 2 or h != 1 or w != 1:
                fail(name + ": only a flattening reshape of a 1x1 map is known")
            onnx_nodes.append(helper.make_node("Reshape", [x, const(name + "/shape", np.array([1, -1], np.int64))], [out]))
            shapes[out] = (c, 1, 1)
        else:
            fail(name + ": unknown operation " + op)
        done[name] = out
        return out

    graph_outputs = []
    for key in wanted:
        if key not in outputs:
            fail("no output " + key)
        t = emit(nodes[src(outputs[key]["name"])])
        onnx_nodes.append(helper.make_node("Identity", [t], [key]))
        graph_outputs.append(helper.make_tensor_value_info(key, TensorProto.FLOAT, [1, int(shapes[t][0])]))
    c, h, w = shapes["input"]
    graph = helper.make_graph(onnx_nodes, "converted",
                              [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, c, h, w])],
                              graph_outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name="tfjs-to-onnx")
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, out_path)


if __name__ == "__main__":
    main()
