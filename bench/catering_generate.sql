-- Rows of a large catering database for the export benchmark, made inside the engine.
-- Applied by bench/make-catering-db.sh after tests/fixtures/catering_schema.sql and
-- catering_reference.sql, with @PUPILS@ replaced by the number of individuals (20,000 at
-- full size). Same conventions as the fixtures (UTF-8 here, converted to Windows-1252).
--
-- Every random choice comes from one Lehmer sequence (x = x * 48271 mod 2^31-1) seeded from
-- fixed numbers, so the same size always gives the same rows. At full size: 10
-- establishments, 20,000 individuals, about 36,000 family-quotient records and about
-- 3.6 million passages over the school year 2024-2025.

update PARAMETRES_GENERAUX set ANNEECOURANTE = 2024, TRIMESTRECOURANT = 2;

-- Ten establishments with a code, a kitchen without one and one with an empty code.
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (1, '0751234A', 'Lycée Ampère');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (2, '0759999Z', 'Collège Émile Zola');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (3, '0690012K', 'Lycée professionnel Gustave Eiffel');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (4, '0130450B', 'Collège Marcel Pagnol');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (5, '0330077C', 'Lycée Montesquieu');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (6, '0440321D', 'Collège Jules Verne');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (7, '0590809E', 'Lycée agricole Château-Fleuri');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (8, '0670111F', 'Collège Œuvre Notre-Dame');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (9, '0310999G', 'Lycée Pierre de Fermat');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (10, '0060042H', 'Cité scolaire Masséna');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (11, null, 'Cuisine centrale');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (12, '', 'Self du rectorat');

-- Tranches A..J of the current year (ids 1..10, some named by their letter alone) and of the
-- year before (ids 11..20).
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (1, 'TRANCHE_A', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (2, 'B', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (3, 'TRANCHE_C', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (4, 'TRANCHE_D', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (5, 'E', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (6, 'TRANCHE_F', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (7, 'TRANCHE_G', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (8, 'H', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (9, 'TRANCHE_I', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (10, 'TRANCHE_J', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE)
  select ID + 10, DESIGNATION, 2023 from QUOTIENT_FAMILIAL where ANNEE = 2024;

-- Régimes: the five pupil codes (two régimes share 2_DP_5J), the five other-guest codes and
-- one régime without a code.
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (1, 'DP 4 jours', '1_DP_4J');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (2, 'DP 5 jours', '2_DP_5J');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (3, 'Interne 4 jours', '3_INT_4J');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (4, 'Interne 5 jours', '4_INT_5J');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (5, 'DP au ticket', '5_DP_TICK');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (6, 'Commensal', '6_COMMENS');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (7, 'Hôte de passage', '7_HOTE');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (8, 'Interne hébergé', '8_INT_HEB');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (9, 'Interne-externé hébergé', '9_INTH_HEB');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (10, 'Interne d''un autre lycée', '10_INT_AUT');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (11, 'DP 5 jours (bis)', '2_DP_5J');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (12, 'Stagiaire', null);

-- Family-quotient tariffs of the pupil régimes (flat rate 1, ticket 2), plain tariffs of the
-- other guests, and last year's tariffs.
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (1, 'QF DP 4J', 1, 2024, 1, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (2, 'QF DP 5J', 2, 2024, 1, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (3, 'QF Int 4J', 3, 2024, 1, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (4, 'QF Int 5J', 4, 2024, 1, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (5, 'QF Ticket', 5, 2024, 1, 2);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (6, 'Commensal', 6, 2024, 0, 2);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (7, 'Hôte', 7, 2024, 0, 2);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (8, 'Hébergé', 8, 2024, 0, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (9, 'Externé hébergé', 9, 2024, 0, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (10, 'Autre lycée', 10, 2024, 0, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (11, 'QF DP 5J bis', 11, 2024, 1, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET)
  select ID + 100, DESIGNATION || ' 2023', REGIME, 2023, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET from TARIF where ANNEE = 2024;
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (200, 'Stagiaire 2023', 12, 2023, 1, 1);

-- Thirty classes per establishment (DIVISION has no establishment: ids (etab - 1) * 30 + 1..30);
-- a few without a status, a few temporary ones.
SET TERM ^ ;
execute block as
  declare e integer = 1;
  declare c integer;
  declare statut varchar(20);
  declare nom varchar(50);
begin
  while (e <= 10) do
  begin
    c = 1;
    while (c <= 30) do
    begin
      nom = decode(mod(c, 6), 0, '6e', 1, '5e', 2, '4e', 3, '3e', 4, '2nde', 5, 'Terminale') || ' ' ||
            substring('ABCDE' from 1 + mod(c, 5) for 1) || ' ' || e;
      statut = case when e in (1, 5, 9) then 'LYCEEN' when e in (3, 7) then 'APPRENTI'
                    when e = 10 and c > 24 then 'ETUDIANT' else 'COLLEGIEN' end;
      if (c = 29) then statut = null;
      if (c = 30) then
      begin
        statut = '';
        nom = 'TEMPO ' || e;
      end
      insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values ((:e - 1) * 30 + :c, :nom, :statut);
      c = c + 1;
    end
    e = e + 1;
  end
end^
SET TERM ; ^

-- Individuals and their family-quotient records (most of them have one to three quarters of
-- the current year; some also one of last year).
SET TERM ^ ;
execute block as
  declare n integer = @PUPILS@;
  declare i integer = 1;
  declare x bigint = 20240901;
  declare r integer;
  declare etab integer;
  declare reg integer;
  declare qf integer;
  declare st smallint;
  declare k integer;
  declare q integer;
  declare rid integer;
  declare just varchar(15);
begin
  while (i <= n) do
  begin
    x = mod(x * 48271, 2147483647);
    -- Establishments of different sizes, from 14 % of the individuals down to 6 %.
    r = mod(x, 100);
    etab = case when r < 14 then 1 when r < 27 then 2 when r < 39 then 3 when r < 50 then 4 when r < 60 then 5
                when r < 70 then 6 when r < 79 then 7 when r < 87 then 8 when r < 94 then 9 else 10 end;
    x = mod(x * 48271, 2147483647);
    r = mod(x, 1000);
    reg = case when r < 255 then 1 when r < 595 then 2 when r < 637 then 3 when r < 722 then 4
               when r < 850 then 5 when r < 870 then 11 when r < 930 then 6 when r < 945 then 7
               when r < 960 then 8 when r < 972 then 9 when r < 985 then 10 else 12 end;
    x = mod(x * 48271, 2147483647);
    r = mod(x, 1000);
    qf = case when r < 15 then null when r < 25 then 0
              else 1 + (mod(x / 1000, 10) + mod(x / 10000, 10)) / 2 end;
    st = iif(mod(x / 100000, 100) < 4, 0, 1);
    x = mod(x * 48271, 2147483647);
    insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL, TELV_ANNEE)
    values (:i, 'M' || lpad(:i, 7, '0'),
            decode(mod(:x, 20), 0, 'Martin', 1, 'Bernard', 2, 'Dubois', 3, 'Thomas', 4, 'Robert', 5, 'Richard',
                   6, 'Petit', 7, 'Durand', 8, 'Leroy', 9, 'Moreau', 10, 'Simon', 11, 'Laurent', 12, 'Lefèvre',
                   13, 'Michel', 14, 'García', 15, 'David', 16, 'Bertrand', 17, 'Roux', 18, 'Vincent',
                   'Fournier-Œuvray'),
            decode(mod(:x / 20, 25), 0, 'Élodie', 1, 'François', 2, 'Zoé', 3, 'Anaïs', 4, 'Noël', 5, 'Chloé',
                   6, 'Maëlys', 7, 'Jérôme', 8, 'Hélène', 9, 'Loïc', 10, 'Cédric', 11, 'Inès', 12, 'Raphaël',
                   13, 'Bérénice', 14, 'Léa', 15, 'Hugo', 16, 'Lucas', 17, 'Emma', 18, 'Jade', 19, 'Louis',
                   20, 'Gabriel', 21, 'Camille', 22, 'Théo', 23, '', null),
            :st, :etab, :reg, (:etab - 1) * 30 + 1 + mod(:x / 500, 30), :qf, 2024);
    x = mod(x * 48271, 2147483647);
    if (mod(x, 100) < 88) then
    begin
      k = 1 + mod(x / 100, 3);
      q = 1;
      while (q <= k) do
      begin
        x = mod(x * 48271, 2147483647);
        just = decode(mod(x, 5), 0, 'SAN_JUS', 1, 'ATT_JUS', 2, 'CAF_ARS', 3, 'CAF_AP_QF', 'REG_ARS');
        rid = next value for TELV_INDIVIDU;
        insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR, NOM_USER, PRENOM_USER)
        values (:rid, :i, iif(mod(:x / 5, 10) = 0, 1 + mod(:x / 50, 10), coalesce(nullif(:qf, 0), 10)), 2024, :q,
                :just, iif(mod(:x / 500, 10) = 0, 0, mod(:x / 5000, 2000000) / 1000.0), 'Gestion', 'Cantine');
        q = q + 1;
      end
    end
    if (mod(x / 300, 10) = 0) then
    begin
      rid = next value for TELV_INDIVIDU;
      insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR, NOM_USER, PRENOM_USER)
      values (:rid, :i, 11 + mod(:x, 10), 2023, 3, 'CAF_AP_QF', mod(:x, 1500000) / 1000.0, 'Gestion', 'Cantine');
    end
    i = i + 1;
  end
end^
SET TERM ; ^
commit;

-- Passages of the school days of a range. Per individual and day: maybe a reservation made
-- one to seven days before (service 4, DATE_REPAS_RESA = the day), maybe a lunch between
-- 10:00 and 15:00 (service 1), on half the days the boarders' breakfast and dinner; a few passages without an
-- individual. The sequence restarts from the day's number: a range gives the same rows
-- whichever block it is made in.
create sequence BENCH_PASSAGE_ID;
SET TERM ^ ;
create procedure BENCH_PASSAGES (D1 date, D2 date)
as
  declare d date;
  declare wd smallint;
  declare x bigint;
  declare id integer;
  declare ind integer;
  declare reg integer;
  declare qf integer;
  declare st smallint;
  declare p integer;
  declare r integer;
  declare resa integer;
  declare sec integer;
  declare heure time;
  declare jour timestamp;
  declare idrepas integer;
  declare refus smallint;
  declare forced smallint;
  declare badge smallint;
  declare typ smallint;
  declare pqf integer;
  declare preg integer;
  declare k integer;
begin
  d = D1;
  while (d <= D2) do
  begin
    wd = extract(weekday from d);
    if (wd between 1 and 5
        and d not between date '2024-10-19' and date '2024-11-03'
        and d not between date '2024-12-21' and date '2025-01-05'
        and d not between date '2025-02-15' and date '2025-03-02'
        and d not between date '2025-04-12' and date '2025-04-27'
        and d not between date '2025-05-29' and date '2025-06-01'
        and d not in (date '2024-11-11', date '2025-05-01', date '2025-05-08', date '2025-06-09')) then
    begin
      x = 1 + mod(datediff(day from date '2000-01-01' to d) * 7919 + 104729, 2147483646);
      for select ID, REGIME, QUOTIENT_FAMILIAL, STATUT from INDIVIDU into :ind, :reg, :qf, :st do
      begin
        x = mod(x * 48271, 2147483647);
        p = decode(reg, 1, 930, 2, 930, 3, 950, 4, 950, 5, 520, 6, 600, 7, 120, 8, 880, 9, 820, 10, 880, 11, 930, 500);
        if (wd = 3) then p = iif(reg in (1, 3), 40, p * 55 / 100);
        if (st = 0) then p = p / 4;
        resa = null;
        if (mod(x, 1000) < 150 and reg <> 7 and (wd <> 3 or reg not in (1, 3))) then
        begin
          x = mod(x * 48271, 2147483647);
          resa = next value for BENCH_PASSAGE_ID;
          r = mod(x / 50000, 100);
          insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, TYPEBADGE, TYPE_PASSAGE,
                               QUOTIENT_FAMILIAL, REGIME, RESERVATION, DATE_REPAS_RESA)
          values (:resa, :ind, dateadd(-(1 + mod(:x, 7)) day to cast(:d as timestamp)),
                  dateadd(mod(:x / 7, 46800) second to time '07:00:00'), 4, iif(mod(:x, 10) = 0, 4, 2), 0, 0, 0, 0,
                  iif(:r < 85, nullif(:qf, 0), null), iif(:r < 75, :reg, null), null, cast(:d as timestamp));
          p = 950;
        end
        x = mod(x * 48271, 2147483647);
        if (mod(x, 1000) < p) then
        begin
          -- Lunch: two uniform draws make a peak at 12:30; some times have a fraction of a second.
          x = mod(x * 48271, 2147483647);
          sec = (mod(x, 18000) + mod(x / 18000, 18000)) / 2;
          heure = dateadd(sec second to time '10:00:00');
          if (mod(x / 324000000, 10) = 0) then heure = dateadd(mod(x, 1000) millisecond to heure);
          x = mod(x * 48271, 2147483647);
          r = mod(x, 1000);
          refus = iif(r < 25, 1, 0);
          forced = iif(r < 8, 1, 0);
          r = mod(x / 1000, 100);
          badge = case when r < 3 then 1 when r < 5 then 2 when r < 8 then 3 else 0 end;
          typ = iif(mod(x / 100000, 100) < 3, 1, 0);
          x = mod(x * 48271, 2147483647);
          r = mod(x, 100);
          pqf = iif(r < 75, nullif(qf, 0), null);
          preg = iif(r < 60, reg, null);
          r = mod(x / 100, 100);
          if (r < 2) then pqf = 1 + mod(x / 10000, 10);
          else if (r = 2) then pqf = 11 + mod(x / 10000, 10);
          r = mod(x / 10000, 100);
          idrepas = case when r < 80 then 2 when r < 94 then 4 when r < 97 then null else 5 end;
          jour = cast(d as timestamp);
          if (mod(x / 1000000, 100) < 5) then jour = dateadd(10 * 3600 + sec second to jour);
          id = next value for BENCH_PASSAGE_ID;
          insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, TYPEBADGE, TYPE_PASSAGE,
                               QUOTIENT_FAMILIAL, REGIME, RESERVATION, DATE_REPAS_RESA)
          values (:id, :ind, :jour, :heure, 1, :idrepas, :refus, :forced, :badge, :typ, :pqf, :preg, :resa, null);
        end
        -- Boarders: breakfast (1) and dinner (3).
        if (reg in (3, 4, 8, 9, 10) and mod(x / 1000, 10) < 5) then
        begin
          x = mod(x * 48271, 2147483647);
          id = next value for BENCH_PASSAGE_ID;
          insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, QUOTIENT_FAMILIAL, REGIME)
          values (:id, :ind, cast(:d as timestamp), dateadd(mod(:x, 3600) second to time '07:00:00'), 1, 1, 0, 0,
                  nullif(:qf, 0), :reg);
          id = next value for BENCH_PASSAGE_ID;
          insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, QUOTIENT_FAMILIAL, REGIME)
          values (:id, :ind, cast(:d as timestamp), dateadd(mod(:x / 3600, 3600) second to time '18:45:00'), 1, 3,
                  0, 0, nullif(:qf, 0), :reg);
        end
      end
      -- Meals sold without a card: no individual.
      k = (select count(*) from INDIVIDU) / 400;
      while (k > 0) do
      begin
        x = mod(x * 48271, 2147483647);
        id = next value for BENCH_PASSAGE_ID;
        insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, TYPEBADGE)
        values (:id, null, cast(:d as timestamp), dateadd(mod(:x, 10800) second to time '11:00:00'), 1, 2, 0, 0, 2);
        k = k - 1;
      end
    end
    d = d + 1;
  end
end^
SET TERM ; ^
commit;

execute procedure BENCH_PASSAGES('2024-09-01', '2024-09-30');
commit;
execute procedure BENCH_PASSAGES('2024-10-01', '2024-10-31');
commit;
execute procedure BENCH_PASSAGES('2024-11-01', '2024-11-30');
commit;
execute procedure BENCH_PASSAGES('2024-12-01', '2024-12-31');
commit;
execute procedure BENCH_PASSAGES('2025-01-01', '2025-01-31');
commit;
execute procedure BENCH_PASSAGES('2025-02-01', '2025-02-28');
commit;
execute procedure BENCH_PASSAGES('2025-03-01', '2025-03-31');
commit;
execute procedure BENCH_PASSAGES('2025-04-01', '2025-04-30');
commit;
execute procedure BENCH_PASSAGES('2025-05-01', '2025-05-31');
commit;
execute procedure BENCH_PASSAGES('2025-06-01', '2025-06-30');
commit;
execute procedure BENCH_PASSAGES('2025-07-01', '2025-07-04');
commit;

drop procedure BENCH_PASSAGES;
drop sequence BENCH_PASSAGE_ID;
commit;
