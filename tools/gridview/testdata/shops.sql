-- Shops of the painted-grid tests: a name in kanji and kana and a Latin one
-- of as many characters, and one ending in the front of a cut-off
-- three-byte character (E2 82, as of the euro sign E2 82 AC).
CREATE TABLE SHOPS(SHOP TEXT, AMOUNT REAL);
INSERT INTO SHOPS VALUES
  ('株式会社さくら', 1.5),
  ('Sakura7', 2.5),
  (CAST(X'4B61737365E282' AS TEXT), 3.5);
