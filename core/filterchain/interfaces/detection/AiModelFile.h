#pragma once

// What an application tells a neural-network filter about its model: where the network and its
// class names are, what the output holds, and how a frame becomes the network's input tensor.
// A plain record with value semantics; applications fill it in code, the filters copy it on
// setModel. The model files it names are trusted input: they are parsed by OpenCV's network
// reader, which the SDK does not harden.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

namespace quarn::filterChain {

struct AiModelFile {
    // Carried and copied; no filter reads them.
    std::string name;
    std::int32_t majorVersion = 1;
    std::int32_t minorVersion = 0;
    std::int32_t patchVersion = 0;
    std::string description;

    std::string modelPath;   // the network's weights
    std::string configPath;  // the network's configuration; may be empty
    // One class name per line (empty: no names). The face detector reads its prior boxes from
    // this path instead.
    std::string classFile;
    // What the output tensor holds: 2 a classification, 3 detection boxes.
    std::int32_t metadataType = 0;
    std::string framework;  // carried and copied; no filter reads it

    // The spatial size of the network's input tensor. The generic engine reads an empty size as
    // the frame's own size; the face and gas filters need a positive one.
    cv::Size inputSize{0, 0};
    std::vector<float> mean{0.0f, 0.0f, 0.0f};  // per-channel mean, the first three used
    float scale = 1.0f;
    bool useScaleVector = false;                        // face detector: per-channel divisors
    std::vector<float> scaleVector{0.0f, 0.0f, 0.0f};  // face detector: the divisors
    bool swapRB = false;
    bool crop = false;
    float detectionThreshold = 0.95f;    // face detector
    float suppressionThreshold = 0.5f;   // face detector

    // Carried and copied; no filter reads them.
    float trackingThreshold = 0.75f;
    float matchingThreshold = 0.75f;
    std::int32_t maxTrackedObjects = 0;

    std::int32_t frameCount = 0;             // gas classifier: frames per input tensor
    std::vector<std::string> preprocessing;  // gas classifier: the pre-processing steps by name
    bool normalizedPriors = false;           // face detector: priors in units of the whole image
};

// The computation backend handed to the network; each value is OpenCV's identifier of the same
// meaning.
enum class AiBackendType : std::int32_t {
    defaultBackend = 0,
    halide = 1,
    inferenceEngine = 2,
    opencv = 3,
    vulkan = 4,
    cuda = 5,
};

// The target device handed to the network; each value is OpenCV's identifier of the same
// meaning.
enum class AiTargetType : std::int32_t {
    cpu = 0,
    opencl = 1,
    openclFp16 = 2,
    myriad = 3,
    vulkan = 4,
    fpga = 5,
    cuda = 6,
    cudaFp16 = 7,
};

// The cost of one forward pass of a loaded network.
struct AiPerformance {
    double gflops = 0.0;            // billions of floating-point operations
    std::size_t weightsMemory = 0;  // bytes of the weights
    std::size_t blobsMemory = 0;    // bytes of the intermediate tensors
};

}  // namespace quarn::filterChain
