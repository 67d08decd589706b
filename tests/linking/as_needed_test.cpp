// A program that links the data-access and component libraries only to read
// their classes from form text, built with --as-needed (this file is built
// twice: with the component library linked and without it). It calls the
// framework base library alone; SQLite only makes the database file.
#include "Classes.h"
#include "ComCtrls.h"
#include "ErrorOf.h"
#include "Filer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>
#include <filesystem>
#include <string>

namespace {

using namespace vcl;

class LinkedClasses : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = std::filesystem::temp_directory_path() / ("vesker-linking-" + std::to_string(::getpid()));
        std::filesystem::create_directories(FDir);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((FDir / "staff.db").c_str(), &db), SQLITE_OK);
        const char* sql =
            "CREATE TABLE employees (id INTEGER PRIMARY KEY, name TEXT, manager_id INTEGER);"
            "INSERT INTO employees VALUES (1, 'Ada', NULL), (2, 'Brook', 1), (3, 'Cyd', 1), (4, 'Dee', 2);";
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    // A form with a connection, a table, a data source and, when asked, a
    // parent-link navigator over them.
    std::string FormText(bool navigator) const {
        std::string text =
            "object Staff: TForm\n"
            "  object Database: TSQLiteConnection\n"
            "    DatabaseName = '" +
            (FDir / "staff.db").string() +
            "'\n"
            "    Connected = True\n"
            "  end\n"
            "  object Employees: TTable\n"
            "    Connection = Database\n"
            "    TableName = 'employees'\n"
            "    Active = True\n"
            "  end\n"
            "  object EmployeesSource: TDataSource\n"
            "    DataSet = Employees\n"
            "  end\n";
        if (navigator)
            text +=
                "  object OrgChart: TBrennikNavigator\n"
                "    ParentNull = ''\n"
                "    Active = True\n"
                "    FieldID = 'id'\n"
                "    FieldShow = 'name'\n"
                "    FieldParent = 'manager_id'\n"
                "    DataSource = EmployeesSource\n"
                "  end\n";
        return text + "end\n";
    }

    std::filesystem::path FDir;
};

TEST_F(LinkedClasses, DataAccessClassesReadFromAFormWithoutACall) {
    EXPECT_NE(GetClass("TSQLiteConnection"), nullptr);
    EXPECT_NE(GetClass("TDataSource"), nullptr);
    TOwned<TComponent> form(ReadComponentFromText(FormText(false), nullptr));
    ASSERT_NE(form->FindComponent("Employees"), nullptr);
    EXPECT_EQ(form->FindComponent("Database")->ClassName(), "TSQLiteConnection");
}

#if VESKER_LINKS_COMPONENTS
TEST_F(LinkedClasses, ComponentClassesReadFromAFormWithoutACall) {
    ASSERT_NE(GetClass("TBrennikNavigator"), nullptr);
    TOwned<TComponent> form(ReadComponentFromText(FormText(true), nullptr));
    auto* tree = dynamic_cast<TCustomTreeView*>(form->FindComponent("OrgChart"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->ClassName(), "TBrennikNavigator");
    EXPECT_EQ(tree->Items().Count(), 4);  // the table's four employees, built on loading
}
#else
TEST_F(LinkedClasses, ClassOfALibraryNotLinkedIsNotFoundByName) {
    EXPECT_EQ(GetClass("TBrennikNavigator"), nullptr);
    const std::string message =
        testsupport::ErrorOf<Exception>([&] { TOwned<TComponent>(ReadComponentFromText(FormText(true), nullptr)); });
    EXPECT_TRUE(testsupport::Has(message, "Class TBrennikNavigator not found")) << message;
}
#endif

}  // namespace
