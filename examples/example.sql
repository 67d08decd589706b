-- The example database: customers with their orders and the orders' items,
-- and a staff hierarchy in one self-referencing table. Load it into a new
-- SQLite file, for example:  sqlite3 examples/example.db < examples/example.sql

PRAGMA foreign_keys = ON;

BEGIN;

DROP TABLE IF EXISTS items;
DROP TABLE IF EXISTS orders;
DROP TABLE IF EXISTS customers;
DROP TABLE IF EXISTS employees;

CREATE TABLE customers (
  id      INTEGER PRIMARY KEY,
  name    TEXT NOT NULL,
  city    TEXT NOT NULL,
  email   TEXT
);

CREATE TABLE orders (
  id          INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  order_date  TEXT NOT NULL,
  status      TEXT NOT NULL DEFAULT 'open'
);
CREATE INDEX orders_customer ON orders(customer_id);

CREATE TABLE items (
  id         INTEGER PRIMARY KEY,
  order_id   INTEGER NOT NULL REFERENCES orders(id),
  product    TEXT NOT NULL,
  quantity   INTEGER NOT NULL CHECK (quantity > 0),
  unit_price REAL NOT NULL
);
CREATE INDEX items_order ON items(order_id);

-- Top-level employees have no manager: NULL or an empty text.
CREATE TABLE employees (
  id         INTEGER PRIMARY KEY,
  name       TEXT NOT NULL,
  title      TEXT NOT NULL,
  manager_id TEXT
);

INSERT INTO customers (id, name, city, email) VALUES
  (1, 'Harbour Books', 'Bristol', 'orders@harbourbooks.example'),
  (2, 'Linden & Rowe', 'Leeds', 'buying@lindenrowe.example'),
  (3, 'Marta Kowalski', 'Gdansk', NULL),
  (4, 'Northgate School', 'York', 'office@northgate.example'),
  (5, 'Ostrava Print Works', 'Ostrava', 'info@ostravaprint.example');

INSERT INTO orders (id, customer_id, order_date, status) VALUES
  (101, 1, '2024-01-08', 'shipped'),
  (102, 1, '2024-02-14', 'shipped'),
  (103, 1, '2024-03-03', 'open'),
  (104, 2, '2024-01-22', 'shipped'),
  (105, 2, '2024-03-11', 'cancelled'),
  (106, 3, '2024-02-02', 'shipped'),
  (107, 4, '2024-01-15', 'shipped'),
  (108, 4, '2024-02-19', 'shipped'),
  (109, 4, '2024-03-18', 'open'),
  (110, 5, '2024-02-27', 'shipped'),
  (111, 5, '2024-03-21', 'open'),
  (112, 3, '2024-03-25', 'open');

INSERT INTO items (order_id, product, quantity, unit_price) VALUES
  (101, 'Fountain pen', 4, 18.50),
  (101, 'Ink, blue-black', 10, 4.20),
  (101, 'Notebook A5', 20, 3.10),
  (102, 'Notebook A5', 40, 3.10),
  (102, 'Bookends, oak', 2, 24.00),
  (103, 'Reading lamp', 1, 39.90),
  (104, 'Ledger, bound', 6, 12.75),
  (104, 'Fountain pen', 2, 18.50),
  (104, 'Blotting paper', 50, 0.40),
  (105, 'Desk organiser', 3, 15.00),
  (106, 'Sketchbook A4', 5, 7.80),
  (106, 'Pencils, set of 12', 2, 6.40),
  (107, 'Exercise book', 300, 0.85),
  (107, 'Ruler, 30 cm', 120, 0.60),
  (107, 'Pencils, set of 12', 60, 6.40),
  (108, 'Whiteboard marker', 200, 1.20),
  (108, 'Exercise book', 150, 0.85),
  (109, 'Globe, 30 cm', 2, 44.00),
  (109, 'Atlas', 30, 11.50),
  (109, 'Exercise book', 100, 0.85),
  (110, 'Paper, A3 ream', 40, 9.60),
  (110, 'Paper, A4 ream', 120, 4.90),
  (110, 'Toner, black', 6, 58.00),
  (111, 'Paper, A4 ream', 80, 4.90),
  (111, 'Binding combs', 500, 0.12),
  (111, 'Toner, cyan', 2, 61.00),
  (111, 'Toner, magenta', 2, 61.00),
  (112, 'Sketchbook A4', 3, 7.80),
  (112, 'Watercolour set', 1, 22.50),
  (112, 'Brushes, set of 6', 1, 9.90);

INSERT INTO employees (id, name, title, manager_id) VALUES
  (1, 'Agnes Moreau', 'Managing Director', NULL),
  (2, 'Tomasz Nowak', 'Head of Sales', '1'),
  (3, 'Priya Raman', 'Head of Operations', '1'),
  (4, 'Owen Hughes', 'Sales, North', '2'),
  (5, 'Lena Vogel', 'Sales, South', '2'),
  (6, 'Jonas Berg', 'Key Accounts', '2'),
  (7, 'Chen Wei', 'Warehouse Lead', '3'),
  (8, 'Sara Lind', 'Purchasing', '3'),
  (9, 'Mikko Virtanen', 'Picker', '7'),
  (10, 'Ada Okafor', 'Picker', '7'),
  (11, 'Rui Costa', 'Driver', '7'),
  (12, 'Hanna Weiss', 'Company Secretary', '');

COMMIT;
