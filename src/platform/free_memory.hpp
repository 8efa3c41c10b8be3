#pragma once

namespace launcher::platform {

// Hands memory that the process has freed back to the system. After a job
// over tens of thousands of files, the allocator would otherwise keep what
// the job used, in the arena of a thread that has ended, while the next job
// takes fresh memory elsewhere.
void release_free_memory();

}  // namespace launcher::platform
