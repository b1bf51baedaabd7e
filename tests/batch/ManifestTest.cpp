/*
 * Checks how ParseManifest turns manifest text into rows and how it reports faults. The text is
 * passed in directly, so no manifest file is needed; the second argument is the manifest's path,
 * which begins the messages and whose folder relative file names are resolved against. A fault in
 * the manifest throws ManifestError, whereas a file name that is not UTF-8 comes back as a row
 * with its refused text filled in.
 */
#include <gtest/gtest.h>

#include "halvorin/batch/Manifest.h"

namespace halvorin::batch {
namespace {

TEST(Manifest, ReadsTsvAndQuotedCsvAlike) {
    const std::vector<ManifestRow> tsv = ParseManifest(
        "file\tstart\tend\tmassTol\tlabel\tMinMass\n/d/a.mzML\t1\t2\t0.02\t\t150\n\n/d/b.mzML.gz\t3.5\t4\t\tB\t\n",
        "/m/runs.tsv");
    ASSERT_EQ(tsv.size(), 2u);
    EXPECT_EQ(tsv[0].file, "/d/a.mzML");
    EXPECT_EQ(tsv[0].label, "a-2");
    EXPECT_EQ(tsv[0].line, 2);
    // Only filled setting cells count, in column order: massTol, then MinMass. The second row
    // leaves both empty and so has no settings.
    ASSERT_EQ(tsv[0].settings.size(), 2u);
    EXPECT_EQ(tsv[0].settings[0].name, "massTol");
    EXPECT_EQ(tsv[0].settings[1].value, "150");
    EXPECT_EQ(tsv[1].label, "B");
    EXPECT_EQ(tsv[1].line, 4) << "a blank line still counts";
    EXPECT_TRUE(tsv[1].settings.empty());

    const std::vector<ManifestRow> csv =
        ParseManifest("file,start,end,experiment\r\n\"runs/with, comma \"\"x\"\".mzML\", 1 ,2,all\r\n", "/m/runs.csv");
    ASSERT_EQ(csv.size(), 1u);
    EXPECT_EQ(csv[0].file, "/m/runs/with, comma \"x\".mzML") << "relative to the manifest's folder";
    // The blanks around an unquoted cell are dropped: " 1 " is read as "1".
    EXPECT_EQ(csv[0].start, "1");
    EXPECT_EQ(csv[0].experiment, "all");
    // Comma, blanks and quotes each become one underscore, then the line number follows.
    EXPECT_EQ(csv[0].label, "with__comma__x_-2") << "a label made from the stem is a plain folder name";
}

TEST(Manifest, FaultsNameTheLineAndColumn) {
    // Some cases use commas under the name m.tsv, so the separator cannot be taken from the
    // extension.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "m.tsv: the manifest is empty"},
        {"file\tstart\tend\n", "m.tsv: the manifest has a header but no rows"},
        {"file\tstart\tend\tfile\n", "m.tsv line 1: the column 'file' appears twice"},
        {"file\tstart\tend\texperiment\tms_level\n", "m.tsv line 1: give either 'experiment'"},
        {"file\tstart\tend\n\t1\t2\n", "m.tsv line 2, column file: no file is given"},
        {"file\tstart\tend\nf\t1,5\t2\n", "m.tsv line 2, column start: '1,5' is not a number of minutes"},
        {"file\tstart\tend\nf\tnan\t2\n", "m.tsv line 2, column start: 'nan' is not a number of minutes"},
        {"file\tstart\tend\tms_level\tpolarity\nf\t1\t2\t1\tpositive\n", "m.tsv line 2, column polarity"},
        {"file\tstart\tend\tms_level\nf\t1\t2\t0\n", "m.tsv line 2, column ms_level"},
        {"file\tstart\tend\tlabel\nf\t1\t2\t.hidden\n", "m.tsv line 2, column label: '.hidden' cannot name a folder"},
        {"file\tstart\tend\tlabel\nf\t1\t2\ta b\n", "m.tsv line 2, column label: 'a b' cannot name a folder"},
        {"file\tstart\tend\tlabel\nf\t1\t2\treport.html\n", "m.tsv line 2, column label: 'report.html' is the name"},
        {"file\tstart\tend\tlabel\nf\t1\t2\tr\xff\n",
         "m.tsv line 2, column label: 'r\xEF\xBF\xBD' cannot name a folder"},
        {"file,start,end\n\"f,1,2\n", "m.tsv line 2: a quote is never closed"},
        {"file,start,end\n\"f\"x,1,2\n", "m.tsv line 2: text after a closing quote"},
    };
    for (const auto& c : cases) {
        try {
            ParseManifest(c.text, "m.tsv");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ManifestError& e) {
            // rfind from position 0 tests for a prefix, so the table may give just the start of a
            // message.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// A file name that is not UTF-8 could be neither planned nor shown: its row is refused by its line, the
// others stay.
TEST(Manifest, AFileNameThatIsNotUtf8RefusesItsRowOnly) {
    const std::vector<ManifestRow> rows =
        ParseManifest("file\tstart\tend\n/d/a.mzML\t1\t2\n/d/b\xff.mzML\t1\t2\n", "m.tsv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].refused, "");
    EXPECT_EQ(rows[1].refused,
              "m.tsv line 3, column file: the file name is not valid UTF-8 (/d/b\xEF\xBF\xBD.mzML); rename the file");
    EXPECT_EQ(rows[1].file, "/d/b\xEF\xBF\xBD.mzML");
    // The replacement character takes three bytes but becomes a single underscore in the label.
    EXPECT_EQ(rows[1].label, "b_-3");
}

}  // namespace
}  // namespace halvorin::batch
