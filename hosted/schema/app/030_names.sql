-- Account names are the server's: the table here is the only source, never the user's metadata.

-- Lower case, digits read as the letters they imitate, underscores dropped, repeated letters folded.
CREATE FUNCTION orvel_private.name_skeleton(p_text text) RETURNS text
LANGUAGE sql IMMUTABLE
AS $$ SELECT regexp_replace(translate(lower(p_text), '01345789_', 'oieastbg'), '(.)\1+', '\1', 'g') $$;

CREATE FUNCTION orvel_private.name_blocked(p_name text) RETURNS boolean
LANGUAGE sql STABLE
SET search_path = ''
AS $$
  SELECT EXISTS (
    SELECT 1 FROM orvel_private.blocked_words w,
      (VALUES (orvel_private.name_skeleton(p_name)),
              (orvel_private.name_skeleton(regexp_replace(p_name, '[0-9]+$', '')))) n(s)
    WHERE n.s <> '' AND strpos(n.s, orvel_private.name_skeleton(w.word)) > 0)
$$;

CREATE FUNCTION orvel_private.username_status(p_user uuid) RETURNS jsonb
LANGUAGE sql STABLE
SET search_path = ''
AS $$
  SELECT jsonb_build_object(
    'username', n.username,
    'nextChangeAt', to_char((n.changed_at + make_interval(days => orvel_private.setting('rename_every_days')))
                            AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))
  FROM orvel_private.names n WHERE n.user_id = p_user
$$;

CREATE FUNCTION public.orvel_session_allowed() RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = ''
AS $$ SELECT orvel_private.session_approved() $$;

CREATE FUNCTION public.orvel_account_username_status() RETURNS jsonb
LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
  v jsonb := orvel_private.username_status(v_user);
BEGIN
  IF v IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'P0002', MESSAGE = 'This account has no username yet.';
  END IF;
  RETURN v;
END
$$;

CREATE FUNCTION public.orvel_change_account_username(p_name text) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
  v_name text := btrim(coalesce(p_name, ''));
  v_row orvel_private.names;
BEGIN
  IF v_name !~ '^[A-Za-z0-9_]{3,16}$' THEN
    RAISE EXCEPTION USING ERRCODE = '23514', MESSAGE = 'Usernames are 3 to 16 letters, digits or underscores.';
  END IF;
  -- "Player" and ten hex digits is how a blocked name is shown: nobody may hold it.
  IF v_name ~* '^player[0-9a-f]{10}$' OR orvel_private.name_blocked(v_name) THEN
    RAISE EXCEPTION USING ERRCODE = '23514', MESSAGE = 'This username is not allowed.';
  END IF;
  SELECT * INTO v_row FROM orvel_private.names WHERE user_id = v_user FOR UPDATE;
  IF v_row.changed_at IS NOT NULL AND
     v_row.changed_at > now() - make_interval(days => orvel_private.setting('rename_every_days')) THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'You can change your username every 7 days.';
  END IF;
  IF EXISTS (SELECT 1 FROM orvel_private.names WHERE lower(username) = lower(v_name) AND user_id <> v_user) THEN
    RAISE EXCEPTION USING ERRCODE = '23505', MESSAGE = 'This username is already taken.';
  END IF;
  INSERT INTO orvel_private.names AS n (user_id, username, changed_at) VALUES (v_user, v_name, now())
  ON CONFLICT (user_id) DO UPDATE SET username = excluded.username, changed_at = excluded.changed_at;
  UPDATE auth.users SET raw_user_meta_data = raw_user_meta_data || jsonb_build_object('orvel_username', v_name),
                        updated_at = now()
  WHERE id = v_user;
  -- The social profile shows the same name at once, not after the next sync.
  UPDATE public.social_profiles SET minecraft_name = v_name WHERE user_id = v_user;
  RETURN orvel_private.username_status(v_user);
EXCEPTION
  WHEN unique_violation THEN
    RAISE EXCEPTION USING ERRCODE = '23505', MESSAGE = 'This username is already taken.';
END
$$;

REVOKE ALL ON FUNCTION public.orvel_session_allowed(), public.orvel_account_username_status(),
  public.orvel_change_account_username(text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.orvel_session_allowed(), public.orvel_account_username_status(),
  public.orvel_change_account_username(text) TO authenticated;
