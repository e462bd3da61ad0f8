-- The example's sales database, made deterministically: the same rows on
-- every machine. The number of sales rows comes from the parameter @rows
-- (sqlite3: .parameter set @rows 100000), as examples/make_sales_db sets it.
CREATE TABLE REGIONS (REGION varchar(20) PRIMARY KEY, REGION_NAME varchar(40));
INSERT INTO REGIONS VALUES
  ('North', 'Northern region'), ('South', 'Southern region'), ('East', 'Eastern region'),
  ('West', 'Western region'), ('Central', 'Central region');

CREATE TABLE PRODUCTS (PRODUCT varchar(20) PRIMARY KEY, PRICE double);
INSERT INTO PRODUCTS VALUES
  ('Apples', 1.25), ('Bread', 2.40), ('Cheese', 7.95), ('Coffee', 5.60), ('Eggs', 3.10),
  ('Milk', 0.99), ('Olive oil', 9.50), ('Pasta', 1.85), ('Rice', 2.05), ('Tea', 4.30),
  ('Tomatoes', 2.75), ('Wine', 12.00);

-- Each row's numbers come from a hash of its number (multiply, fold the
-- high bits in, multiply again), so regions, products, channels and dates
-- mix without a random generator.
CREATE TABLE SALES (
  SALE_ID integer PRIMARY KEY,
  REGION varchar(20),
  PRODUCT varchar(20),
  CHANNEL varchar(20),
  SALE_DATE date,
  QUANTITY integer,
  AMOUNT double
);
INSERT INTO SALES
WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < @rows),
M(I, X) AS (SELECT I, (I * 2654435761) % 4294967296 FROM N),
H(I, X) AS (SELECT I, (((X | (X >> 15)) - (X & (X >> 15))) * 2246822519) % 4294967296 FROM M),
R(K, REGION) AS (SELECT row_number() OVER (ORDER BY REGION) - 1, REGION FROM REGIONS),
P(K, PRODUCT, PRICE) AS (SELECT row_number() OVER (ORDER BY PRODUCT) - 1, PRODUCT, PRICE FROM PRODUCTS)
SELECT H.I, R.REGION, P.PRODUCT,
       CASE (X / 60) % 3 WHEN 0 THEN 'Retail' WHEN 1 THEN 'Wholesale' ELSE 'Online' END,
       date('2024-01-01', '+' || ((X / 180) % 731) || ' days'),
       1 + (X / 131580) % 20,
       (1 + (X / 131580) % 20) * P.PRICE
FROM H JOIN R ON R.K = H.X % 5 JOIN P ON P.K = (H.X / 5) % 12
ORDER BY H.I;
