// toklist: echo the space-separated tokens of ./test.txt, then list each
// distinct token once, in unsigned byte order, one per line.
//
// The input is raw bytes. It is cut into chunks the way a 1000-byte line
// buffer would cut it: a chunk ends after a newline or after 999 bytes,
// whichever comes first. Tokens are the runs of non-space bytes inside a
// chunk, up to the chunk's first zero byte; a token never spans two chunks,
// and the newline that ends a line belongs to that line's last token.
//
// A test.txt that cannot be opened is an empty run. Standard output that
// is test.txt itself, where the echo would be read back, is refused before
// anything is written. The rest of the road is run() in run.h.

#include "fail.h"
#include "platform.h"
#include "reader.h"
#include "run.h"
#include "sizes.h"

int main() {
    using namespace toklist;
    const OpenInput in; // closed when the run returns
    if (!in)
        return 0;
    if (platform::output_feeds_input(in.get()))
        fail(input_name, "input file is output file");
    run(in.get());
    return 0;
}
