// Dragging files: what a drag offers to other programs, which drops are taken, and which
// operation a drop starts for each source and target, through real mouse drags between
// the viewers' icon views.
#include "IconViewsFixture.h"

#include "model/KWMultipleRep.h"
#include "model/KWOpCode.h"

#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

namespace kwuitest {
namespace {

using kwui::KWDraggedItems;

// Checks drag and drop at two levels. The first tests call the kwui helpers directly: one turns an
// item into mime data, one reads mime data back into an item or local paths, and others judge a
// target and pick the operation. The later tests open viewers, drag between their slider cells and
// look at the outcome, on disk for local work and in the fake connection's `asked` log for remote
// work. That log keeps growing, so tests clear it before a step whose requests they compare.
// Results arrive after the drop returns, hence the waiting before most checks.
class DragAndDropTest : public IconViewsTest {};

TEST_F(DragAndDropTest, OtherProgramsGetLocalFilesAsFileUrlsAndNeverARemotePath) {
    mkdirs("src");
    file("src/plain.txt");
    // The space after \xe9 also ends the hex escape, which would otherwise swallow any hex digits
    // that followed it.
    const std::string oddName = "caf\xe9 50%.txt";  // not UTF-8, and a character URLs escape
    file("src/" + oddName);
    KWFileRepPtr dir = doc->directoryForPath(path("src"));
    dir->validateNow(false);

    std::unique_ptr<QMimeData> local(kwui::pasteboardFor(dir->fileWithName(oddName)));
    // Asserted, not just expected, because front() on an empty list is undefined.
    ASSERT_EQ(local->urls().size(), 1);
    QUrl url = local->urls().front();
    EXPECT_EQ(url.scheme(), "file");
    // Compares raw bytes, since a QString cannot hold the lone 0xE9 byte faithfully. The fully
    // encoded path is plain ASCII, so toLatin1 loses nothing, and decoding turns %E9 back into
    // that byte and %25 into the percent sign.
    EXPECT_EQ(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString(),
              path("src/" + oddName));
    EXPECT_TRUE(local->hasFormat(kwui::kItemsMimeType));
    // What another program would drop back on us reads as the same local file.
    QMimeData fromOutside;
    // Only the URLs are carried over, not the private format, so the reader has to take the route
    // meant for foreign data.
    fromOutside.setUrls(local->urls());
    EXPECT_EQ(kwui::draggedItems(&fromOutside).localPaths, Names{path("src/" + oddName)});

    KWFileRepPtr home = remoteDir("/home/me", {"r1.txt", "r2.txt"});
    std::unique_ptr<QMimeData> one(kwui::pasteboardFor(home->fileWithName("r1.txt")));
    EXPECT_FALSE(one->hasUrls());
    EXPECT_FALSE(one->hasText());
    auto selection = remote->newMultipleRep({home->fileWithName("r1.txt"), home->fileWithName("r2.txt")});
    std::unique_ptr<QMimeData> several(kwui::pasteboardFor(selection));
    EXPECT_FALSE(several->hasUrls());
    // One line per member after the header, each naming its connection and path.
    QList<QByteArray> lines = several->data(kwui::kItemsMimeType).trimmed().split('\n');
    // A header and two members make three lines. Trimming beforehand drops a final newline, which
    // would have split off an empty fourth entry. The assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith("\t/home/me/r1.txt"));
    EXPECT_TRUE(lines[2].endsWith("\t/home/me/r2.txt"));
    // The drag in progress is found again from its own data, and only while it lasts.
    EXPECT_EQ(kwui::draggedItems(several.get()).item, selection);
    // Only one drag is current at a time: making the data for `several` replaced the drag begun
    // for `one`, although both objects still exist.
    EXPECT_FALSE(kwui::draggedItems(one.get()).item) << "an older drag's data names no item";
    // After this the same mime data, unchanged, must give neither an item nor paths, so the answer
    // depends on the current drag and not on the bytes alone.
    kwui::endDrag();
    EXPECT_TRUE(kwui::draggedItems(several.get()).empty());
}

// The URL list is taken whole or not at all: one web address beside /tmp/a leaves no paths, rather
// than just /tmp/a. An empty `paths` in the table therefore means the drop is refused.
TEST_F(DragAndDropTest, DropsFromOtherProgramsAreTakenOnlyAsLocalFileUrls) {
    struct Case {
        const char* what;
        std::vector<const char*> urls;
        const char* text;
        Names paths;
    } cases[] = {
        {"local files", {"file:///tmp/a", "file:///tmp/b%20c"}, nullptr, {"/tmp/a", "/tmp/b c"}},
        {"localhost", {"file://localhost/tmp/a"}, nullptr, {"/tmp/a"}},
        {"another host's file", {"file://zephyr/etc/passwd"}, nullptr, {}},
        {"a web address", {"https://example.org/a"}, nullptr, {}},
        {"an sftp address", {"sftp://me@zephyr/home/me/a"}, nullptr, {}},
        {"local and remote mixed", {"file:///tmp/a", "https://example.org/b"}, nullptr, {}},
        {"a path as text", {}, "/etc/passwd", {}},
        {"a NUL in the name", {"file:///tmp/a%00b"}, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData data;
        QList<QUrl> urls;
        // fromEncoded keeps the escapes for the code under test to decode: %20 must come out as a
        // space in "/tmp/b c", and %00 must get the whole drop refused.
        for (const char* u : c.urls) urls << QUrl::fromEncoded(u);
        // The text case sets no URL list at all, so plain text is the only thing on offer there.
        if (!urls.isEmpty()) data.setUrls(urls);
        if (c.text) data.setText(c.text);
        KWDraggedItems items = kwui::draggedItems(&data);
        EXPECT_FALSE(items.item);
        EXPECT_EQ(items.localPaths, c.paths);
    }
    // Another run's items cannot be reached, whatever their data says.
    QMimeData forged;
    // Well formed in the private format but matching no drag of this process. With no URLs
    // present, an empty result also shows that the path written in the item line is not picked up
    // as a local file.
    forged.setData(kwui::kItemsMimeType, "kelpwire-drag 1 1\n0\t/etc/passwd\n");
    EXPECT_TRUE(kwui::draggedItems(&forged).empty());
}

// A target must be a directory other than a root, and must not be the dragged item, its present
// parent or anything beneath it. Those last rules prevent a directory being put into itself and a
// drop that would change nothing.
TEST_F(DragAndDropTest, WhichDirectoriesTakeADrop) {
    mkdirs("src/inner/deeper");
    mkdirs("dst");
    file("src/a.txt");
    KWFileRepPtr top = doc->directoryForPath(path(""));
    top->validateNow(false);
    KWFileRepPtr src = doc->directoryForPath(path("src"));
    src->validateNow(false);
    KWFileRepPtr inner = doc->directoryForPath(path("src/inner"));
    // Two levels below `src`, so a check that looked only at the target's immediate parent would
    // wrongly accept it.
    KWFileRepPtr deeper = doc->directoryForPath(path("src/inner/deeper"));
    KWFileRepPtr dst = doc->directoryForPath(path("dst"));
    KWFileRepPtr a = src->fileWithName("a.txt");
    KWFileRepPtr rdir = remoteDir("/home/me/inbox");
    // Each of these sets one half of the pair: an item known to this program, or bare paths from
    // another one. With both halves empty there is nothing to drop, which the last case covers.
    KWDraggedItems srcDrag{src, {}}, fileDrag{a, {}}, foreign{nullptr, {"/tmp/x"}};
    struct Case {
        const char* what;
        KWFileRepPtr target;
        KWDraggedItems items;
        bool takes;
    } cases[] = {
        {"a directory elsewhere", dst, srcDrag, true},
        {"the item itself", src, srcDrag, false},
        {"the item's own directory", top, srcDrag, false},
        {"a directory inside the item", inner, srcDrag, false},
        {"a directory deeper inside", deeper, srcDrag, false},
        {"a file", a, KWDraggedItems{dst, {}}, false},
        {"a file's own directory", src, fileDrag, false},
        {"the root", doc->rootRep(), fileDrag, false},
        {"another host's directory", rdir, srcDrag, true},
        {"another host's root", remote->rootRep(), srcDrag, false},
        {"other programs' files", dst, foreign, true},
        {"nothing dragged", dst, KWDraggedItems{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(kwui::canDropOn(c.target.get(), c.items), c.takes) << c.what;
}

// The choice matters only when item and target share a connection. Across connections the pair of
// ends picks the transfer plan, so a chosen move from local to a host still gives KWOpUploadPlan.
TEST_F(DragAndDropTest, TheOperationADropStartsBySourceTargetAndChoice) {
    mkdirs("src");
    mkdirs("dst");
    file("src/a.txt");
    KWFileRepPtr src = doc->directoryForPath(path("src"));
    src->validateNow(false);
    KWFileRepPtr dst = doc->directoryForPath(path("dst"));
    KWFileRepPtr rhome = remoteDir("/home/me", {"r.txt"});
    KWFileRepPtr rdir = remoteDir("/home/me/inbox");
    // Host to host needs two distinct connections; two directories of `remote` would count as the
    // same host and follow the user's choice.
    auto other = std::make_shared<FakeRemote>();
    KWFileRepPtr odir = other->dir("/srv");
    KWDraggedItems local{src->fileWithName("a.txt"), {}}, onHost{rhome->fileWithName("r.txt"), {}};
    // Names the same file as `local`, but as a foreign path. Dropped on `dst` with nothing chosen,
    // `local` gives 0 while this gives KWOpCopy.
    KWDraggedItems fromOther{other->dir("/srv/x"), {}}, foreign{nullptr, {path("src/a.txt")}};
    struct Case {
        const char* what;
        KWDraggedItems items;
        KWFileRepPtr target;
        unsigned choice;
        // 0 means the drop settles on no operation by itself; in the viewers that is when the drop
        // menu appears.
        int code;
    } cases[] = {
        {"local, copy chosen", local, dst, KWDragCopy, KWOpCopy},
        {"local, move chosen", local, dst, KWDragMove, KWOpMove},
        {"local, link chosen", local, dst, KWDragLink, KWOpLink},
        {"local, nothing chosen", local, dst, KWDragNone, 0},
        {"same host, copy", onHost, rdir, KWDragCopy, KWOpCopy},
        {"same host, nothing chosen", onHost, rdir, KWDragNone, 0},
        {"local to a host", local, rdir, KWDragNone, KWOpUploadPlan},
        {"local to a host, move chosen", local, rdir, KWDragMove, KWOpUploadPlan},
        {"host to local", onHost, dst, KWDragLink, KWOpDownloadPlan},
        {"host to host", fromOther, rdir, KWDragNone, KWOpHostToHostPlan},
        {"other programs to a host", foreign, rdir, KWDragNone, KWOpUploadPlan},
        {"other programs to local", foreign, dst, KWDragNone, KWOpCopy},
    };
    for (const Case& c : cases) EXPECT_EQ(kwui::dropOperation(c.items, *c.target, c.choice), c.code) << c.what;
    // This connection was made by the test itself, so the test closes it once the last case has
    // used its items.
    other->closeConnection();

    struct Mods {
        Qt::KeyboardModifiers mods;
        unsigned op;
    } mods[] = {
        {Qt::ControlModifier, KWDragCopy},
        {Qt::ShiftModifier, KWDragMove},
        {Qt::ControlModifier | Qt::ShiftModifier, KWDragLink},
        {Qt::NoModifier, KWDragNone},
        {Qt::AltModifier, KWDragNone},
        {Qt::ControlModifier | Qt::KeypadModifier, KWDragCopy},
    };
    // Only Control and Shift count. Alt alone chooses nothing, and the keypad flag beside Control
    // still gives a copy, so comparing the whole modifier value for equality would not do.
    for (const Mods& m : mods) EXPECT_EQ(kwui::dragOpForModifiers(m.mods), m.op) << m.mods;
}

// ---- Real drags between viewers ------------------------------------------------------------

TEST_F(DragAndDropTest, ADragOnTheLocalDisksCopiesMovesOrLinksAsTheModifiersSay) {
    struct Case {
        const char* what;
        Qt::KeyboardModifiers mods;
        bool copied, stays, linked;
    } cases[] = {
        {"copy", Qt::ControlModifier, true, true, false},
        {"move", Qt::ShiftModifier, true, false, false},
        {"link", Qt::ControlModifier | Qt::ShiftModifier, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case works in its own tree, such as copy/src and move/src, so a file left by an
        // earlier case cannot satisfy a later check.
        const std::string run = c.what;
        mkdirs(run + "/src");
        mkdirs(run + "/dst");
        file(run + "/src/a.txt", 5);
        auto from = openViewer(run + "/src");
        // Selecting the file makes it the last cell of the slider, which is the cell dragged from
        // below.
        click(column(from, columnOf(run + "/src")), "a.txt");
        auto to = openViewer(run + "/dst");
        int dstTag = lastSliderTag(to);
        ASSERT_EQ(nameOrNone(to->sliderMatrix()->repAt(dstTag)), "dst");
        EXPECT_NE(dragToCell(from->sliderMatrix(), lastSliderTag(from), to->sliderMatrix(), dstTag, c.mods),
                  Qt::IgnoreAction);
        struct stat st;
        const std::string target = path(run + "/dst/a.txt");
        if (c.linked) {
            // lstat looks at the entry itself; stat would follow the link and report the regular
            // file behind it.
            EXPECT_TRUE(kwtest::runUntil([&]() { return ::lstat(target.c_str(), &st) == 0; }));
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        } else {
            // The type is part of the wait, so a symbolic link to the source would not pass for a
            // copy or a move.
            EXPECT_TRUE(kwtest::runUntil([&]() { return ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode); }));
        }
        // True at once for copy and link, where the source stays; for a move it waits until the
        // source is gone.
        EXPECT_TRUE(kwtest::runUntil([&]() { return kw::pathExists(path(run + "/src/a.txt")) == c.stays; }));
    }
}

TEST_F(DragAndDropTest, WithoutModifiersTheDropMenuChooses) {
    mkdirs("src");
    mkdirs("dst");
    file("src/a.txt", 5);
    file("src/b.txt", 5);
    auto from = openViewer("src");
    auto to = openViewer("dst");
    int dstTag = lastSliderTag(to);
    struct Case {
        std::string file, answer;
        bool copied;
    } cases[] = {{"a.txt", "Cancel", false}, {"b.txt", "Copy Here", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        click(column(from, columnOf("src")), c.file);
        // Must exist before the drag, because the drop itself brings up the menu it answers.
        MenuAnswerer menu(c.answer);
        dragToCell(from->sliderMatrix(), lastSliderTag(from), to->sliderMatrix(), dstTag);
        EXPECT_TRUE(kwtest::runUntil([&]() { return menu.answered(); }, 3));
        EXPECT_EQ(menu.offered(), (Names{"Move Here", "Copy Here", "Link Here", "Cancel"}));
        // A copy can be waited for, but after Cancel there is no event to wait on. A fixed pause
        // gives an unwanted copy time to show up before its absence is checked.
        if (c.copied)
            EXPECT_TRUE(kwtest::runUntil([&]() { return kw::pathExists(path("dst/" + c.file)); }));
        else
            kwtest::spinFor(0.3);
        EXPECT_EQ(kw::pathExists(path("dst/" + c.file)), c.copied);
        EXPECT_TRUE(kw::pathExists(path("src/" + c.file)));
    }
}

TEST_F(DragAndDropTest, AnItemOfAnotherConnectionIsAlwaysTransferredWithoutAMenu) {
    mkdirs("src");
    mkdirs("home");
    file("src/a.txt", 5);
    remoteDir("/home/me/inbox", {"r.txt"});
    auto local = openViewer("src");
    click(column(local, columnOf("src")), "a.txt");
    auto host = openRemote("/home/me/inbox");
    KWSliderMatrix* hostSlider = host->sliderMatrix();
    const int inboxTag = lastSliderTag(host);
    ASSERT_EQ(nameOrNone(hostSlider->repAt(inboxTag)), "inbox");

    // Local to the host, whatever the modifiers say: an upload.
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        // Without this the second round would find the first round's upload and stop waiting
        // immediately.
        remote->asked.clear();
        dragToCell(local->sliderMatrix(), lastSliderTag(local), hostSlider, inboxTag, mods);
        EXPECT_TRUE(kwtest::runUntil([&]() { return !remote->asked.empty(); }, 2));
        // Comparing the whole log also proves there was a single request. The fake connection only
        // records it and leaves the file alone, so the next round can drag the same a.txt.
        EXPECT_EQ(remote->asked, Names{"upload 41 " + path("src/a.txt") + " -> /home/me/inbox"}) << mods;
    }

    // The host's file onto a local directory: a download.
    host->loadRep(remote->dir("/home/me/inbox")->fileWithName("r.txt"));
    // Loading the file adds a cell after the directory's, so the last tag is looked up afresh
    // instead of reusing `inboxTag`.
    ASSERT_EQ(nameOrNone(hostSlider->repAt(lastSliderTag(host))), "r.txt");
    auto home = openViewer("home");
    remote->asked.clear();
    dragToCell(hostSlider, lastSliderTag(host), home->sliderMatrix(), lastSliderTag(home));
    EXPECT_TRUE(kwtest::runUntil([&]() { return !remote->asked.empty(); }, 2));
    // The target handed over is the directory, not a path for the new file inside it.
    EXPECT_EQ(remote->asked, Names{"download 39 /home/me/inbox/r.txt -> " + path("home")});
}

TEST_F(DragAndDropTest, FilesFromAnotherProgramAreCopiedIntoTheDirectory) {
    mkdirs("outside");
    mkdirs("dst");
    file("outside/x.txt", 3);
    file("outside/y.txt", 3);
    remoteDir("/home/me/inbox");
    auto to = openViewer("dst");
    auto host = openRemote("/home/me/inbox");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path("outside/x.txt"))),
                  QUrl::fromLocalFile(QString::fromStdString(path("outside/y.txt")))});

    KWSliderMatrix* s = to->sliderMatrix();
    // There is no source view for foreign data, so it is delivered straight to the slider at the
    // centre of the directory's icon. The return value is the action the view accepted.
    EXPECT_EQ(kwui::deliverDrag(&data, s, iconCentre(s, lastSliderTag(to)), Qt::CopyAction, Qt::NoModifier),
              Qt::CopyAction);
    EXPECT_TRUE(kwtest::runUntil([&]() { return kw::pathExists(path("dst/x.txt")) && kw::pathExists(path("dst/y.txt")); }));
    EXPECT_TRUE(kw::pathExists(path("outside/x.txt")));

    KWSliderMatrix* hs = host->sliderMatrix();
    kwui::deliverDrag(&data, hs, iconCentre(hs, lastSliderTag(host)), Qt::CopyAction, Qt::NoModifier);
    EXPECT_TRUE(kwtest::runUntil([&]() { return !remote->asked.empty(); }, 2));
    // Two files dropped together must make one request, not one each.
    ASSERT_EQ(remote->asked.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(remote->asked.front().rfind("upload 41 ", 0), 0u) << remote->asked.front();

    // A web address is refused at the door: no cell opens and nothing starts.
    QMimeData web;
    web.setUrls({QUrl("https://example.org/x.txt")});
    remote->asked.clear();
    EXPECT_EQ(kwui::deliverDrag(&web, hs, iconCentre(hs, lastSliderTag(host)), Qt::CopyAction, Qt::NoModifier),
              Qt::IgnoreAction);
    // Gives a late request time to reach the log, since an empty log right after the drop would
    // prove little.
    kwtest::spinFor(0.1);
    EXPECT_TRUE(remote->asked.empty());
}

TEST_F(DragAndDropTest, ADropOnAnUnwritableDirectoryAsksFirst) {
    remoteDir("/home/me", {"r.txt"});
    KWFileRepPtr locked = remoteDir("/home/me/locked");
    // Read and search for everyone but write for nobody, which is what brings up the alert.
    locked->setPermissions(0555);
    auto host = openRemote("/home/me");
    host->loadRep(remote->dir("/home/me")->fileWithName("r.txt"));
    auto second = openRemote("/home/me/locked");
    struct Case {
        const char* answer;
        bool started;
    } cases[] = {{"Abort", false}, {"Try Anyway", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        remote->asked.clear();
        AlertAnswerer alert(c.answer);
        // Both viewers show the same connection, so without Control the drop menu would come up;
        // with it, the alert is the only question asked.
        dragToCell(host->sliderMatrix(), lastSliderTag(host), second->sliderMatrix(), lastSliderTag(second),
                   Qt::ControlModifier);
        EXPECT_TRUE(kwtest::runUntil([&]() { return alert.answered(); }, 3));
        EXPECT_EQ(alert.text(), "/home/me/locked may not be writable,file transfer is likely to fail");
        kwtest::spinFor(0.1);
        // Abort must leave the log empty. Try Anyway must pass on the copy that was first chosen,
        // without asking for the operation again.
        EXPECT_EQ(remote->asked, c.started ? Names{"op 14 /home/me/r.txt -> /home/me/locked"} : Names{});
    }
}

}  // namespace
}  // namespace kwuitest
