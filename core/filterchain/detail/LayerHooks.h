#pragma once

// What the framework asks of the layers above it. The framework includes nothing of the generic
// filters, the OpenGL ES back end, the interfaces or the CPU filters; where it needs them, it
// calls these functions, which those layers define beside the code they reach:
// - the built-in tables of the factories: the generic filters (filters/), the CPU filters
//   (cpu/) and the GL filters (gl/filters/) in that order, the GL buffer and the GL pipeline
//   (gl/);
// - copies between a host buffer and a GL buffer (gl/);
// - the shader table and the format demultiplexer's pins, for pipeline descriptions in JSON
//   (gl/filters/, filters/).

#include <optional>

#include "core/filterchain/Enumerations.h"

namespace quarn::filterChain {

class Buffer;
class BufferFactory;
class CPUBuffer;
class Filter;
class FilterFactory;
class OutputPin;
class PipelineFactory;

namespace detail {

void registerGenericFilters(FilterFactory& factory);
void registerCpuFilters(FilterFactory& factory);
void registerGlFilters(FilterFactory& factory);
void registerGlBuffer(BufferFactory& factory);
void registerGlPipeline(PipelineFactory& factory);

// Copies a GL buffer's pixels into the host buffer (CPUBuffer::assign); false, with no change,
// when the source is no GL buffer.
bool assignFromGlBuffer(CPUBuffer& target, Buffer const& source);

// The program text of the shader table named name; null when the table has none.
char const* findShaderProgramText(char const* name);

// A new output of a format demultiplexer for pipeline descriptions (null when the demultiplexer
// makes none); nothing when the filter is no demultiplexer.
std::optional<OutputPin*> addDemultiplexerOutput(Filter& filter, char const* name, DeviceType device,
                                                 DataType type);

}  // namespace detail
}  // namespace quarn::filterChain
