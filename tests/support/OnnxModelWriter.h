#pragma once

// Writes small ONNX models (opset 11) for the neural-network tests and benchmarks, straight in
// the protobuf wire format: a graph of nodes with float and int64 initializers, inputs and
// outputs. Nothing binary is kept in the tree; the tests make the models they run.
//
//   OnnxGraph graph;
//   graph.addInput("input", {1, 3, 4, 4});
//   graph.addNode("GlobalAveragePool", {"input"}, {"pooled"});
//   graph.addNode("Flatten", {"pooled"}, {"classes"});
//   graph.addOutput("classes");
//   std::string const bytes = graph.serialize();

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quarn::filterChain::test {

// The protobuf wire format: varints, length-delimited fields and fixed 32-bit values.
class ProtoWriter {
public:
    void varint(std::uint64_t value) {
        while (value >= 0x80) {
            bytes_.push_back(static_cast<char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        bytes_.push_back(static_cast<char>(value));
    }
    void integer(int field, std::int64_t value) {
        key(field, 0);
        varint(static_cast<std::uint64_t>(value));
    }
    void text(int field, std::string const& value) {
        key(field, 2);
        varint(value.size());
        bytes_ += value;
    }
    void message(int field, ProtoWriter const& inner) { text(field, inner.bytes_); }
    void fixed32(int field, float value) {
        key(field, 5);
        char raw[4];
        std::memcpy(raw, &value, 4);
        bytes_.append(raw, 4);
    }
    std::string const& bytes() const { return bytes_; }

private:
    void key(int field, int wireType) { varint(static_cast<std::uint64_t>(field) << 3 | static_cast<unsigned>(wireType)); }
    std::string bytes_;
};

// One node attribute: an integer, a float or a list of integers.
struct OnnxAttribute {
    std::string name;
    enum Kind { integer = 2, real = 1, integers = 7 } kind = integer;
    std::int64_t value = 0;
    float realValue = 0.0f;
    std::vector<std::int64_t> values;

    static OnnxAttribute ofInt(std::string name, std::int64_t value) {
        OnnxAttribute a;
        a.name = std::move(name);
        a.kind = integer;
        a.value = value;
        return a;
    }
    static OnnxAttribute ofInts(std::string name, std::vector<std::int64_t> values) {
        OnnxAttribute a;
        a.name = std::move(name);
        a.kind = integers;
        a.values = std::move(values);
        return a;
    }
};

class OnnxGraph {
public:
    // A float graph input of fixed dimensions.
    void addInput(std::string const& name, std::vector<std::int64_t> const& dims) {
        inputs_.message(11, valueInfo(name, dims));
    }
    // A float graph output; its shape is left to the reader.
    void addOutput(std::string const& name) { outputs_.message(12, valueInfo(name, {})); }

    void addFloatInitializer(std::string const& name, std::vector<std::int64_t> const& dims,
                             std::vector<float> const& values) {
        std::string raw(values.size() * 4, '\0');
        if (!values.empty()) std::memcpy(&raw[0], values.data(), raw.size());
        initializers_.message(5, tensor(name, dims, 1, raw));
    }
    void addInt64Initializer(std::string const& name, std::vector<std::int64_t> const& values) {
        std::string raw(values.size() * 8, '\0');
        if (!values.empty()) std::memcpy(&raw[0], values.data(), raw.size());
        initializers_.message(5, tensor(name, {static_cast<std::int64_t>(values.size())}, 7, raw));
    }

    void addNode(std::string const& op, std::vector<std::string> const& inputs,
                 std::vector<std::string> const& outputs, std::vector<OnnxAttribute> const& attributes = {}) {
        ProtoWriter node;
        for (auto const& input : inputs) node.text(1, input);
        for (auto const& output : outputs) node.text(2, output);
        node.text(3, op + "_" + outputs.front());
        node.text(4, op);
        for (auto const& attribute : attributes) {
            ProtoWriter a;
            a.text(1, attribute.name);
            if (attribute.kind == OnnxAttribute::integer) a.integer(3, attribute.value);
            if (attribute.kind == OnnxAttribute::real) a.fixed32(2, attribute.realValue);
            if (attribute.kind == OnnxAttribute::integers) {
                for (std::int64_t const v : attribute.values) a.integer(8, v);
            }
            a.integer(20, attribute.kind);
            node.message(5, a);
        }
        nodes_.message(1, node);
    }

    // The ModelProto: IR version 6, opset 11.
    std::string serialize() const {
        ProtoWriter graph;
        std::string body = nodes_.bytes();
        ProtoWriter named;
        named.text(2, "calvora_test_graph");
        body += named.bytes() + initializers_.bytes() + inputs_.bytes() + outputs_.bytes();
        ProtoWriter opset;
        opset.integer(2, 11);
        ProtoWriter model;
        model.integer(1, 6);
        model.text(2, "calvora-tests");
        model.message(8, opset);
        std::string out = model.bytes();
        ProtoWriter graphField;
        graphField.varint(7 << 3 | 2);
        graphField.varint(body.size());
        return out + graphField.bytes() + body;
    }

private:
    static ProtoWriter valueInfo(std::string const& name, std::vector<std::int64_t> const& dims) {
        ProtoWriter shape;
        for (std::int64_t const d : dims) {
            ProtoWriter dim;
            dim.integer(1, d);
            shape.message(1, dim);
        }
        ProtoWriter tensorType;
        tensorType.integer(1, 1);
        tensorType.message(2, shape);  // an output's shape may be empty, but it must be there
        ProtoWriter type;
        type.message(1, tensorType);
        ProtoWriter info;
        info.text(1, name);
        info.message(2, type);
        return info;
    }
    static ProtoWriter tensor(std::string const& name, std::vector<std::int64_t> const& dims, int dataType,
                              std::string const& raw) {
        ProtoWriter t;
        for (std::int64_t const d : dims) t.integer(1, d);
        t.integer(2, dataType);
        t.text(8, name);
        t.text(9, raw);
        return t;
    }

    ProtoWriter nodes_;
    ProtoWriter initializers_;
    ProtoWriter inputs_;
    ProtoWriter outputs_;
};

// A model whose outputs are constants whatever the input (a float image of inputDims): the
// input is pooled to one value per channel, a 1 x 1 convolution with zero weights adds the
// chosen values as its bias, and a reshape gives each output its shape. Outputs are listed by
// the network in the order given.
struct ConstantOutput {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<float> values;  // as many as the shape holds
};

inline std::string constantOutputsModel(std::vector<std::int64_t> const& inputDims,
                                        std::vector<ConstantOutput> const& outputs) {
    OnnxGraph graph;
    graph.addInput("input", inputDims);
    graph.addNode("GlobalAveragePool", {"input"}, {"pooled"});
    std::int64_t const channels = inputDims.at(1);
    for (auto const& output : outputs) {
        auto const count = static_cast<std::int64_t>(output.values.size());
        graph.addFloatInitializer(output.name + "_w", {count, channels, 1, 1},
                                  std::vector<float>(static_cast<std::size_t>(count * channels), 0.0f));
        graph.addFloatInitializer(output.name + "_b", {count}, output.values);
        graph.addInt64Initializer(output.name + "_shape", output.shape);
        graph.addNode("Conv", {"pooled", output.name + "_w", output.name + "_b"}, {output.name + "_conv"},
                      {OnnxAttribute::ofInts("kernel_shape", {1, 1})});
        graph.addNode("Reshape", {output.name + "_conv", output.name + "_shape"}, {output.name});
        graph.addOutput(output.name);
    }
    return graph.serialize();
}

// The channel with the largest mean wins: global average pooling, then flattening to [1, C].
inline std::string channelMeansModel(std::vector<std::int64_t> const& inputDims) {
    OnnxGraph graph;
    graph.addInput("input", inputDims);
    graph.addNode("GlobalAveragePool", {"input"}, {"pooled"});
    graph.addNode("Flatten", {"pooled"}, {"means"});
    graph.addOutput("means");
    return graph.serialize();
}

// The input tensor itself, flattened to [1, C x H x W].
inline std::string flattenModel(std::vector<std::int64_t> const& inputDims) {
    OnnxGraph graph;
    graph.addInput("input", inputDims);
    graph.addNode("Flatten", {"input"}, {"flat"});
    graph.addOutput("flat");
    return graph.serialize();
}

}  // namespace quarn::filterChain::test
