# Sourced by scripts/test.sh and scripts/build-times.sh: the configuration of the test tree
# (sanitizers, tests and benchmarks), so the measured tree is the tree CI builds. Line tables
# only (-g1): stack traces keep their files and lines at a fraction of the full debug data.
test_tree_args=(
    -G Ninja
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1"
    -DCALVORA_SANITIZE=ON
    -DCALVORA_BUILD_TESTS=ON
    -DCALVORA_BUILD_BENCH=ON
)
