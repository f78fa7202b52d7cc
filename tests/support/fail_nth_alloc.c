/* A test-only preload library: fails one allocation of a run, the Nth that the program asks for
 * after main is entered, so that a tool can walk a session one failed allocation at a time.
 *
 *   CORVELLO_FAIL_ALLOC=N        the allocation to fail (1 is the first after main starts);
 *                                unset or 0 fails none
 *   CORVELLO_FAIL_ALLOC_COUNT=F  at exit, write to F how many allocations were counted and
 *                                whether the Nth was failed ("<count> <failed 0|1>")
 *
 * Counted: malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign, valloc. The C++
 * operator new of libstdc++ allocates through malloc, so it is counted (and fails with
 * std::bad_alloc) too. Allocations before main (the loader, static constructors) are not
 * counted: the program cannot answer those.
 *
 * Not for the sanitizer builds: AddressSanitizer replaces these functions itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_int armed;
static atomic_ulong counted;
static atomic_int failed;
static unsigned long failAt;
static const char* countFile;

/* True when this allocation is the one to fail. */
static int FailThisOne(void)
{
    if (!atomic_load_explicit(&armed, memory_order_relaxed))
        return 0;
    const unsigned long n = atomic_fetch_add(&counted, 1) + 1;
    if (failAt != 0 && n == failAt) {
        atomic_store(&failed, 1);
        return 1;
    }
    return 0;
}

void* malloc(size_t size)
{
    if (FailThisOne()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    if (FailThisOne()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    if (FailThisOne()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size)
{
    if (FailThisOne()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

void* valloc(size_t size)
{
    return memalign((size_t)sysconf(_SC_PAGESIZE), size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = memalign(alignment, size);
    if (p == NULL)
        return ENOMEM;
    *out = p;
    return 0;
}

static void WriteCount(void)
{
    if (countFile == NULL)
        return;
    char text[64];
    const int length = snprintf(text, sizeof text, "%lu %d\n", atomic_load(&counted), atomic_load(&failed));
    const int fd = open(countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (length > 0 && write(fd, text, (size_t)length) < 0) {
        /* nothing to tell it to */
    }
    close(fd);
}

typedef int (*MainFunction)(int, char**, char**);
static MainFunction realMain;

static int CountingMain(int argc, char** argv, char** envp)
{
    const char* at = getenv("CORVELLO_FAIL_ALLOC");
    failAt = at != NULL ? strtoul(at, NULL, 10) : 0;
    countFile = getenv("CORVELLO_FAIL_ALLOC_COUNT");
    /* Registered before counting starts, so that it takes nothing counted; it runs after every
     * handler the program registers, and sees their allocations. */
    atexit(WriteCount);
    atomic_store(&armed, 1);
    return realMain(argc, argv, envp);
}

typedef int (*StartMain)(MainFunction, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtldFini)(void), void* stackEnd)
{
    StartMain next = (StartMain)dlsym(RTLD_NEXT, "__libc_start_main");
    realMain = main;
    return next(CountingMain, argc, argv, init, fini, rtldFini, stackEnd);
}
