#pragma once

// Start-up and shut-down of the older image library's process-wide state: the random
// generator, the event registry, the working user table and the key of the per-thread
// context. Call common_proc_init once before any thread uses the library and
// common_proc_deinit once at the end. Each thread still sets up its own context
// (common_thread_init) and drops it at its end (common_thread_deinit).

extern "C" {

// Seeds the random generator from the time and the tick count, prepares the event registry,
// copies the built-in user table and creates the thread-context key. Returns 1 when the key
// exists afterwards, else 0. The calling thread gets no context here.
int common_proc_init();

// Frees the user table, deletes the thread-context key (it is not made again) and ends the
// event registry. Returns 1.
int common_proc_deinit();

}  // extern "C"
