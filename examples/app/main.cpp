// vesker-example: an application on an installed Vesker. It makes the example
// database from its script, builds a form in code (a connection, a table, a
// data source and a parent-link navigator over the employees), reads the
// example form navigator.form, and shows both in windows; with --png DIR it
// renders them to DIR/code-form.png and DIR/navigator-form.png instead, which
// needs no display.
//
//   vesker-example [--png DIR] [--examples DIR]
#include <vesker/components/FTreenav.h>
#include <vesker/qt/QtApplication.h>
#include <vesker/vcl/Classes.h>
#include <vesker/vcl/Filer.h>
#include <vesker/vcl/Forms.h>
#include <vesker/vcldb/DB.h>
#include <vesker/vcldb/SQLiteDB.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw vcl::EFOpenError("Cannot open " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the example database script into a new database file.
void MakeDatabase(const fs::path& script, const fs::path& file) {
    vcl::TSQLiteConnection db(nullptr);
    db.SetDatabaseName(file.string());
    db.SetCreateIfMissing(true);
    db.Open();
    db.ExecuteDirect(ReadFile(script));
    db.Close();
}

// The org chart of the employees table, made in code as a form file would
// make it: the components owned by the form, the navigator on it.
vcl::TOwned<vcl::TForm> MakeCodeForm(const fs::path& database) {
    vcl::TOwned<vcl::TForm> form(new vcl::TForm(nullptr));
    form->SetName("CodeForm");
    form->SetCaption("Employees, a form built in code");
    form->SetBounds(100, 100, 420, 360);

    auto* connection = new vcl::TSQLiteConnection(form.get());
    connection->SetName("Database");
    connection->SetDatabaseName(database.string());
    connection->SetReadOnly(true);

    auto* employees = new vcl::TSQLiteTable(form.get());
    employees->SetName("Employees");
    employees->SetConnection(connection);
    employees->SetTableName("employees");
    employees->SetIndexFieldNames("id");

    auto* source = new vcl::TDataSource(form.get());
    source->SetName("EmployeesSource");
    source->SetDataSet(employees);

    auto* chart = new vesker::TBrennikNavigator(form.get());
    chart->SetName("OrgChart");
    chart->SetParent(form.get());
    chart->SetBounds(8, 8, 400, 340);
    chart->SetParentNull("");
    chart->SetDataFieldID("id");
    chart->SetDataFieldShow("name");
    chart->SetDataFieldParent("manager_id");
    chart->SetDataSource(source);

    connection->Open();
    employees->Open();
    chart->setactive(true);
    chart->FullExpand();
    return form;
}

int Usage() {
    std::cerr << "usage: vesker-example [--png DIR] [--examples DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pngDir;
    fs::path examples = VESKER_EXAMPLES_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--png" && i + 1 < argc) {
            pngDir = argv[++i];
        } else if (a == "--examples" && i + 1 < argc) {
            examples = argv[++i];
        } else {
            return Usage();
        }
    }
    // The database is made beside nothing the user owns: in a folder of its
    // own, removed at the end.
    const fs::path work = fs::temp_directory_path() / ("vesker-example-" + std::to_string(::getpid()));
    int status = 0;
    try {
        fs::create_directories(work);
        MakeDatabase(examples / "example.sql", work / "example.db");

        vqt::TQtApplication app(argc, argv, /*offscreen=*/!pngDir.empty());
        if (pngDir.empty() && app.Offscreen())
            throw vcl::Exception(
                "no display to show the forms on (DISPLAY, WAYLAND_DISPLAY); --png DIR renders them to files");
        vcl::TOwned<vcl::TForm> codeForm = MakeCodeForm(work / "example.db");
        // The form file names its database 'example.db', relative to the
        // folder given here instead of the form's read-only one.
        vcl::TReadOptions options;
        options.FileName = (examples / "navigator.form").string();
        options.BaseDir = work.string();
        vcl::TOwned<vcl::TComponent> fileForm(vcl::ReadComponentFromFile(options.FileName, nullptr, options));
        vcl::CheckRootReferences();

        if (!pngDir.empty()) {
            fs::create_directories(pngDir);
            vqt::SaveScreenshot(*codeForm, (fs::path(pngDir) / "code-form.png").string());
            vqt::SaveScreenshot(vcl::As<vcl::TCustomForm>(*fileForm),
                                (fs::path(pngDir) / "navigator-form.png").string());
            std::cout << "vesker-example: wrote " << pngDir << "/code-form.png and " << pngDir
                      << "/navigator-form.png\n";
        } else {
            app.ShowForms();
            status = app.Exec();
        }
    } catch (const std::exception& e) {
        std::cerr << "vesker-example: " << e.what() << '\n';
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
