// PostgreSQL queries: named parameters sent as $n, statement counts, errors
// and ExecSQL of several statements; and forms that hold the PostgreSQL
// components. What every query does is in tests/conformance.
#include "pgfixture.h"

#include "Filer.h"

using namespace vcl;
using namespace pgtest;

namespace {
class PgQuery : public PgTest {
protected:
    // Returns the query closed, so a test can set its parameters and data source before opening
    // it.
    TPgQuery* Query(const char* name, const std::string& sql) {
        auto* q = new TPgQuery(Form.get());
        q->SetName(name);
        q->SetConnection(Conn);
        q->SetSQL(sql);
        return q;
    }
};
}  // namespace

TEST(PgSQLText, NamedParametersBecomePositional) {
    // Sql is the application's text, Server the text expected for the server, and Names the
    // parameter names in the order of their numbers, the first being $1.
    struct Case {
        const char* Sql;
        const char* Server;
        std::vector<std::string> Names;
    } cases[] = {
        {"SELECT :a, :b, :A", "SELECT $1, $2, $1", {"a", "b"}},
        {"SELECT x::int, y::text[] FROM t WHERE z = :z", "SELECT x::int, y::text[] FROM t WHERE z = $1", {"z"}},
        {"SELECT ':no', 'it''s :no', \":no\", \"a\"\":no\", :yes",
         "SELECT ':no', 'it''s :no', \":no\", \"a\"\":no\", $1",
         {"yes"}},
        {"SELECT E'\\' :no', :yes", "SELECT E'\\' :no', $1", {"yes"}},
        {"SELECT $$ :no $$, $tag$ :no $ $tag$, :yes", "SELECT $$ :no $$, $tag$ :no $ $tag$, $1", {"yes"}},
        {"SELECT a$b, :x -- :no\n, :y", "SELECT a$b, $1 -- :no\n, $2", {"x", "y"}},
        {"/* :no /* :no */ :no */ SELECT :yes", "/* :no /* :no */ :no */ SELECT $1", {"yes"}},
        {"SELECT :_p1, :p_2", "SELECT $1, $2", {"_p1", "p_2"}},
        {"SELECT 'unclosed :no", "SELECT 'unclosed :no", {}},
    };
    // The cases cover colons that start no parameter: casts, quoted strings and names, dollar
    // quotes and nested comments, all copied unchanged. A name repeated in another letter case
    // keeps its number, so :a, :b, :A becomes $1, $2, $1. An unclosed quote runs to the end of the
    // text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::vector<std::string> names;
        EXPECT_EQ(PgPositionalSQL(c.Sql, names), c.Server);
        EXPECT_EQ(names, c.Names);
    }
    EXPECT_EQ(PgQuoteIdent("we\"ird"), "\"we\"\"ird\"");
}

TEST_F(PgQuery, SendsParametersAsPositionalAndRunsOneStatementAMove) {
    LoadExample();
    TPgTable* customers = Table("Customers", "customers");
    TPgQuery* q = Query("Orders", "SELECT id FROM orders WHERE customer_id = :id AND status <> :skip ORDER BY id");
    EXPECT_EQ(q->ServerSQL(), "SELECT id FROM orders WHERE customer_id = $1 AND status <> $2 ORDER BY id");
    // Only skip is set by hand; id is filled from the current customer through the data source
    // attached next.
    q->ParamByName("skip").SetValue(std::string("cancelled"));
    q->SetDataSource(Source("CustomersSource", customers));
    customers->Open();
    q->Open();
    EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"101", "102", "103"}));
    const std::int64_t statements = Conn->StatementCount();
    customers->Next();
    EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"104"}));
    // The move of Customers sends nothing itself, since its five rows are already read, so the one
    // new statement is the query's run for the new id.
    EXPECT_EQ(Conn->StatementCount(), statements + 1);  // one run of the prepared statement
    // A parameter only a cast can type.
    TPgQuery* typed = Query("Typed", "SELECT :n::int + 1 AS n, :t::text AS t");
    typed->ParamByName("n").SetValue(std::int64_t(41));
    // The value travels apart from the SQL text, so its quote needs no escaping and :not is not
    // taken for a parameter.
    typed->ParamByName("t").SetValue(std::string("it's :not a parameter"));
    typed->Open();
    EXPECT_EQ(typed->FieldByName("n")->AsInteger(), 42);
    EXPECT_EQ(typed->FieldByName("t")->AsString(), "it's :not a parameter");
}

TEST_F(PgQuery, ErrorsQuoteTheServerAndExecSQLChanges) {
    LoadExample();
    TPgQuery* q = Query("Q", "SELECT nope FROM customers");
    std::string msg = ErrorOf<EPgError>([&] { q->Open(); });
    EXPECT_TRUE(Has(msg, "column \"nope\" does not exist")) << msg;
    // PostgreSQL accepts only one command in a prepared statement, so a query meant to return rows
    // cannot hold two.
    q->SetSQL("SELECT 1; SELECT 2");
    EXPECT_THROW(q->Open(), EPgError);
    q->SetSQL("UPDATE items SET quantity = quantity + 1 WHERE order_id = 101; DELETE FROM items WHERE id = 30");
    EXPECT_EQ(q->ExecSQL(), 1);  // several statements without parameters: the last one's count
    // ExecSQL returned only the delete's count, so this sum is what shows that the update before
    // it ran as well.
    EXPECT_EQ(Scalar("SELECT sum(quantity) FROM items WHERE order_id = 101"), "37");
    // Empty SQL does nothing; COPY with the client's data is refused and the
    // session goes on.
    Conn->ExecuteDirect("  ");
    for (const char* copy : {"COPY customers TO STDOUT", "COPY customers FROM STDIN"}) {
        SCOPED_TRACE(copy);
        msg = ErrorOf<EPgError>([&] { Conn->ExecuteDirect(copy); });
        EXPECT_TRUE(Has(msg, "not supported")) << msg;
        // Setting city to itself leaves the data alone but still counts one row, enough to show
        // that the session works.
        EXPECT_EQ(Conn->Execute("UPDATE customers SET city = city WHERE id = 1"), 1);
    }
    // The connection runs statements with named parameters too.
    EXPECT_EQ(Conn->Execute("UPDATE customers SET email = :e WHERE id = :id",
                            {{"id", std::int64_t(3)}, {"e", std::string("marta@example.org")}}),
              1);
    // The values were given as id and then e, the reverse of their order in the SQL: they are
    // matched by name.
    EXPECT_EQ(Scalar("SELECT email FROM customers WHERE id = 3"), "marta@example.org");
}

TEST_F(PgQuery, FormsHoldConnectionSettingsTablesAndQueries) {
    LoadExample();
    // Customers states Active before its Connection and TableName, so it can open only after those
    // have been read too.
    const std::string text = R"(object ShopData: TDataModule
  object Db: TPgConnection
    ConnectionString = 'options=''-c search_path=)" +
                             Schema + R"('''
    Connected = True
  end
  object Customers: TPgTable
    Active = True
    Connection = Db
    TableName = 'customers'
    IndexFieldNames = 'name'
  end
  object CustomersSource: TDataSource
    DataSet = Customers
  end
  object Orders: TPgQuery
    Connection = Db
    SQL = 'SELECT id, status FROM orders WHERE customer_id = :id AND status <> :skip ORDER BY id'
    DataSource = CustomersSource
    KeyFields = 'id'
    Params = (
      'skip = "cancelled"')
    Active = True
  end
end
)";
    TOwned<TComponent> root(ReadComponentFromText(text, nullptr, {}));
    auto* customers = dynamic_cast<TPgTable*>(root->FindComponent("Customers"));
    auto* orders = dynamic_cast<TPgQuery*>(root->FindComponent("Orders"));
    ASSERT_TRUE(customers && orders);
    ASSERT_TRUE(customers->Active());  // persistent fields of a form's table: tests/conformance
    ASSERT_TRUE(orders->Active());
    // Customers is sorted by name and so starts on Harbour Books, id 1, which the query takes as
    // its :id.
    EXPECT_EQ(Column(*orders, "id"), (std::vector<std::string>{"101", "102", "103"}));
    customers->Next();  // Linden & Rowe (2): 105 is cancelled
    EXPECT_EQ(Column(*orders, "id"), (std::vector<std::string>{"104"}));
    // Written out and read again, the text is the same.
    const std::string written = WriteComponentToText(*root);
    EXPECT_TRUE(Has(written, "TableName = 'customers'")) << written;
    EXPECT_TRUE(Has(written, "'skip = \"cancelled\"'")) << written;
    root.reset();
    TOwned<TComponent> again(ReadComponentFromText(written, nullptr, {}));
    // The comparison is with the first written text, not with the one typed above, whose property
    // order and layout the writer need not keep.
    EXPECT_EQ(WriteComponentToText(*again), written);
}
