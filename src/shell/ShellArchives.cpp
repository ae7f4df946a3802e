// Archiving and compressing a file on its host, and the way back.
#include "shell/KWRexecOperation.h"

#include "model/KWOpCode.h"
#include "shell/KWRexecFileSystemRep.h"

int KWRexecOperation::archiveFile(int op, const KWShellFileStep& step) {
    KWRexecFileSystemRep* doc = shellDocument();
    if (op == KWOpCompress)
        return runQuiet("archive_compress_file",
                        {step.dir, "tar", ShellArg::option(doc->archiveFlags()), step.name, doc->compressPath()});
    return runQuiet("uncompress_unarchive_file",
                    {step.dir, step.name, doc->uncompressPath(), "tar", ShellArg::option(doc->unarchiveFlags())});
}
