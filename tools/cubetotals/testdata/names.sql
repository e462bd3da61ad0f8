-- Names of several scripts: Город takes five terminal columns, Land four.
CREATE TABLE T("Город" TEXT, Land TEXT, "Сумма" REAL, AMOUNT REAL);
INSERT INTO T VALUES ('Москва', 'RU', 1.5, 2), ('Köln', 'DE', 2, 3);
