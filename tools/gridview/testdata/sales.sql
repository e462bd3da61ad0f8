-- The sales behind the cubes of gridview's tests. Texts in several
-- scripts: Cyrillic, CJK (two columns a character in a terminal), Latin
-- with precomposed letters and with a combining accent.
CREATE TABLE SALES(REGION TEXT, PRODUCT TEXT, CHANNEL TEXT, QUANTITY INTEGER, AMOUNT REAL);
INSERT INTO SALES VALUES
  ('Москва', 'Müller', 'Web', 10, 12.5),
  ('Berlin', 'Škoda', 'Shop', 10, 12.5),
  ('Äpfelheim', '東京', 'Web', 10, 12.5),
  ('Süd-Österreich', 'Cafe' || char(769), 'Shop', 10, 12.5),
  ('North', 'Škoda', 'Web', 10, 12.5),
  ('North', 'Müller', 'Shop', 10, 12.5);
-- A long column axis whose last product sells far more than the others.
CREATE TABLE WIDE(REGION TEXT, PRODUCT TEXT, AMOUNT REAL);
WITH RECURSIVE p(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM p WHERE i < 99),
               r(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM r WHERE j < 3)
INSERT INTO WIDE SELECT 'R' || j, printf('P%02d', i), CASE WHEN i = 99 THEN 123456789.5 ELSE 1.5 END FROM p, r;
