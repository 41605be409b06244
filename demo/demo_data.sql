-- A small, believable catering database for the demo: three establishments (two with a
-- UAI code), classes, régimes with and without a TELV code, tariffs, pupils with their
-- family-quotient tranches, and the passages of the current school year up to today.
-- Same conventions as tests/fixtures/catering_schema.sql (UTF-8 here, loaded as
-- Windows-1252 bytes).

-- The school year that started last September (the product's "current year").
update PARAMETRES_GENERAUX set ANNEECOURANTE = extract(year from dateadd(-7 month to current_date)),
  TRIMESTRECOURANT = case when extract(month from current_date) between 9 and 12 then 1
                          when extract(month from current_date) between 1 and 3 then 2 else 3 end;

insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (1, '0751234A', 'Collège Émile Zola');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (2, '0752345B', 'Lycée Hélène Boucher');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (3, null, 'Cuisine centrale');

insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (1, 'Demi-pension 4 jours', '1_DP_4J');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (2, 'Demi-pension 5 jours', '2_DP_5J');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (3, 'Internat', '4_INT_5J');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (4, 'Commensaux', '6_COMMENS');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (5, 'Hôtes de passage', '7_HOTE');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (6, 'Stagiaires été', null);

insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (1, '6ème A', 'COLLEGIEN');
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (2, '5ème B', 'COLLEGIEN');
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (3, '2nde 1', 'LYCEEN');
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (4, 'Terminale STI', 'LYCEEN');
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (5, 'CAP Cuisine', null);

SET TERM ^ ;
execute block as
  declare annee integer;
  declare i integer;
  declare t varchar(1);
begin
  select ANNEECOURANTE from PARAMETRES_GENERAUX into :annee;
  -- Tranches A to J of this year and of last year (ids 1-10 and 11-20).
  i = 0;
  while (i < 10) do
  begin
    t = substring('ABCDEFGHIJ' from i + 1 for 1);
    insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (:i + 1, 'TRANCHE_' || :t, :annee);
    insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (:i + 11, 'TRANCHE_' || :t, :annee - 1);
    i = i + 1;
  end
  -- Family-quotient tariffs of this year for the pupils' régimes.
  insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (1, 'DP 4 jours QF', 1, :annee, 1, 1);
  insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (2, 'DP 5 jours QF', 2, :annee, 1, 1);
  insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (3, 'Internat QF', 3, :annee, 1, 1);
  insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (4, 'Commensaux', 4, :annee, 0, 2);
  insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (5, 'Passage', 5, :annee, 0, 2);
end^

-- Pupils: 45 per establishment with a code, names from two short lists.
execute block as
  declare annee integer;
  declare i integer = 1;
  declare etab integer;
  declare regime integer;
  declare division integer;
  declare tranche integer;
  declare nom varchar(60);
  declare prenom varchar(60);
begin
  select ANNEECOURANTE from PARAMETRES_GENERAUX into :annee;
  while (i <= 90) do
  begin
    etab = case when i <= 45 then 1 else 2 end;
    nom = case mod(i, 9) when 0 then 'Lefèvre' when 1 then 'Martin' when 2 then 'Bernard'
          when 3 then 'Dubois' when 4 then 'Thomas' when 5 then 'Robert' when 6 then 'Pétillon'
          when 7 then 'Richard' else 'Cœurdevey' end;
    prenom = case mod(i, 7) when 0 then 'Léa' when 1 then 'Hugo' when 2 then 'Chloé'
             when 3 then 'Noël' when 4 then 'Inès' when 5 then 'Théo' else 'Zoé' end;
    -- Mostly half-board pupils, a few boarders, some staff and guests.
    regime = case when mod(i, 15) = 0 then 4 when mod(i, 23) = 0 then 5
                  when mod(i, 11) = 0 then 3 when mod(i, 3) = 0 then 1 else 2 end;
    division = case when etab = 1 then 1 + mod(i, 2) else 3 + mod(i, 3) end;
    tranche = case when regime in (4, 5) then null when mod(i, 17) = 0 then null else 1 + mod(i * 7, 10) end;
    insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL, TELV_ANNEE)
      values (:i, 'M' || lpad(:i, 5, '0'), :nom, :prenom, case when mod(:i, 31) = 0 then 0 else 1 end,
              :etab, :regime, :division, :tranche, :annee);
    -- Most pupils already have this year's family-quotient record.
    if (tranche is not null and mod(i, 4) <> 0) then
      insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR, NOM_USER, PRENOM_USER)
        values (gen_id(TELV_INDIVIDU, 1), :i, :tranche, :annee, 1,
                case when mod(:i, 2) = 0 then 'CAF_AP_QF' else 'CAF_ARS' end,
                250 + :tranche * 87.5, 'Gestion', 'Élodie');
    i = i + 1;
  end
end^

-- Passages from the first school day of September to today: lunches on school days
-- (no Wednesday lunch for the 4-day régime), a few refusals, some forced, reservations the
-- day before for about a third of the meals.
execute block as
  declare annee integer;
  declare jour date;
  declare id integer = 1;
  declare ind integer;
  declare regime integer;
  declare tranche integer;
  declare dow integer;
  declare mins integer;
  declare resa integer;
  declare refus smallint;
begin
  select ANNEECOURANTE from PARAMETRES_GENERAUX into :annee;
  jour = cast(:annee || '-09-01' as date);
  while (jour <= current_date) do
  begin
    dow = extract(weekday from jour);
    if (dow between 1 and 5) then
    begin
      for select ID, REGIME, QUOTIENT_FAMILIAL from INDIVIDU where STATUT = 1 into :ind, :regime, :tranche do
      begin
        if (mod(ind * 13 + extract(yearday from jour) * 7, 10) < 8 and not (regime = 1 and dow = 3)) then
        begin
          resa = null;
          if (mod(ind + extract(yearday from jour), 3) = 0) then
          begin
            resa = id;
            insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, TYPEBADGE, TYPE_PASSAGE,
                                 QUOTIENT_FAMILIAL, REGIME, RESERVATION, DATE_REPAS_RESA)
              values (:id, :ind, dateadd(-1 day to :jour), '16:30:00', 4, 2, 0, 0, 0, 0, :tranche, :regime, null, :jour);
            id = id + 1;
          end
          mins = mod(ind * 37 + extract(yearday from jour) * 11, 150);
          refus = case when mod(ind + extract(day from jour), 41) = 0 then 1 else 0 end;
          insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, TYPEBADGE, TYPE_PASSAGE,
                               QUOTIENT_FAMILIAL, REGIME, RESERVATION, DATE_REPAS_RESA)
            values (:id, :ind, :jour, dateadd(:mins minute to time '11:15:00'), 1, 2, :refus,
                    case when :refus = 1 and mod(:ind, 2) = 0 then 1 else 0 end, 0,
                    case when mod(:ind + :mins, 97) = 0 then 1 else 0 end,
                    :tranche, :regime, :resa, null);
          id = id + 1;
        end
      end
    end
    jour = dateadd(1 day to jour);
  end
end^
SET TERM ; ^

-- The product's per-user option of the tool, as the product leaves it.
insert into PARAMS (SECTION, DESIGNATION, VALEUR) values ('TELV', 'AncienneMethodeRegimeIndiv', '0');
