-- The auth server's own operations, called only by the gateway as service_role. They answer
-- {"error", "status", "msg"} in place of raising when a refusal must still leave a trace (a rate
-- limit hit, a reused refresh token revoking its session).
CREATE TABLE auth.rate_limits (
  key text PRIMARY KEY,
  window_start timestamptz NOT NULL,
  hits integer NOT NULL
);

-- A hash of nothing anyone knows, for the comparison an unknown address still pays for.
CREATE TABLE auth.gw_dummy_hash AS
  SELECT public.crypt(encode(public.gen_random_bytes(32), 'hex'), public.gen_salt('bf', 10)) AS hash;

CREATE FUNCTION auth.gw_refusal(p_error text, p_status integer, p_msg text) RETURNS jsonb
LANGUAGE sql IMMUTABLE
AS $$ SELECT jsonb_build_object('error', p_error, 'status', p_status, 'msg', p_msg) $$;

-- Counts a hit against `p_key` and answers whether it stays within `p_limit` per window.
CREATE FUNCTION auth.gw_rate_hit(p_key text, p_limit integer, p_window_seconds integer) RETURNS boolean
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_hits integer;
BEGIN
  INSERT INTO auth.rate_limits AS r (key, window_start, hits) VALUES (p_key, now(), 1)
  ON CONFLICT (key) DO UPDATE
    SET hits = CASE WHEN r.window_start < now() - make_interval(secs => p_window_seconds) THEN 1 ELSE r.hits + 1 END,
        window_start = CASE WHEN r.window_start < now() - make_interval(secs => p_window_seconds) THEN now()
                            ELSE r.window_start END
  RETURNING hits INTO v_hits;
  RETURN v_hits <= p_limit;
END
$$;

CREATE FUNCTION auth.gw_random_digits(p_count integer) RETURNS text
LANGUAGE sql VOLATILE
SET search_path = ''
AS $$
  SELECT string_agg((get_byte(b, i) % 10)::text, '' ORDER BY i)
  FROM (SELECT public.gen_random_bytes(p_count * 2) AS b) r,
       generate_series(0, p_count * 2 - 1) i
  -- bytes of 250 and above would favour the low digits; they are skipped and enough remain
  WHERE get_byte(b, i) < 250
  GROUP BY b
  HAVING count(*) >= p_count
$$;

CREATE FUNCTION auth.gw_code(p_count integer) RETURNS text
LANGUAGE plpgsql VOLATILE
SET search_path = ''
AS $$
DECLARE
  v text;
BEGIN
  LOOP
    v := auth.gw_random_digits(p_count);
    EXIT WHEN v IS NOT NULL;
  END LOOP;
  RETURN left(v, p_count);
END
$$;

CREATE FUNCTION auth.gw_hash(p_text text) RETURNS bytea
LANGUAGE sql IMMUTABLE
SET search_path = ''
AS $$ SELECT public.digest(convert_to(p_text, 'UTF8'), 'sha256') $$;

CREATE FUNCTION auth.gw_user_json(u auth.users) RETURNS jsonb
LANGUAGE sql STABLE
AS $$
  SELECT jsonb_strip_nulls(jsonb_build_object(
    'id', u.id, 'aud', u.aud, 'role', u.role, 'email', u.email,
    'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at,
    'new_email', u.new_email, 'phone', '', 'last_sign_in_at', u.last_sign_in_at,
    'created_at', u.created_at, 'updated_at', u.updated_at)) ||
    jsonb_build_object('app_metadata', u.raw_app_meta_data, 'user_metadata', u.raw_user_meta_data,
                       'identities', '[]'::jsonb, 'is_anonymous', false)
$$;

-- A new session for `p_user` with its first refresh token; the token itself is never stored.
CREATE FUNCTION auth.gw_create_session(p_user uuid, p_method text)
RETURNS TABLE (session_id uuid, refresh_token text)
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_session uuid;
  v_token text := encode(public.gen_random_bytes(32), 'hex');
BEGIN
  INSERT INTO auth.sessions (user_id, method) VALUES (p_user, p_method) RETURNING id INTO v_session;
  INSERT INTO auth.refresh_tokens (token_hash, session_id) VALUES (auth.gw_hash(v_token), v_session);
  UPDATE auth.users SET last_sign_in_at = now() WHERE id = p_user;
  RETURN QUERY SELECT v_session, v_token;
END
$$;

-- Volatile, so that it sees a session opened earlier in the same statement.
CREATE FUNCTION auth.gw_session_answer(p_user uuid, p_session uuid, p_refresh text) RETURNS jsonb
LANGUAGE sql VOLATILE
SET search_path = ''
AS $$
  SELECT jsonb_build_object('user', auth.gw_user_json(u), 'session_id', p_session, 'refresh_token', p_refresh,
                            'session_created_at', extract(epoch FROM s.created_at)::bigint)
  FROM auth.users u JOIN auth.sessions s ON s.user_id = u.id
  WHERE u.id = p_user AND s.id = p_session
$$;

CREATE FUNCTION auth.gw_password_grant(p_email text, p_password text, p_limit integer, p_window integer)
RETURNS jsonb
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_email text := lower(btrim(coalesce(p_email, '')));
  v_user auth.users;
  v_session uuid;
  v_refresh text;
BEGIN
  IF NOT auth.gw_rate_hit('password:' || v_email, p_limit, p_window) THEN
    RETURN auth.gw_refusal('over_request_rate_limit', 429, 'Request rate limit reached');
  END IF;
  SELECT * INTO v_user FROM auth.users WHERE email = v_email;
  -- An unknown address still pays for one bcrypt comparison, so timing tells nothing.
  IF v_user.id IS NULL OR p_password IS NULL OR length(p_password) > 512
     OR public.crypt(coalesce(p_password, ''), coalesce(v_user.encrypted_password,
          (SELECT hash FROM auth.gw_dummy_hash))) <> v_user.encrypted_password THEN
    RETURN auth.gw_refusal('invalid_credentials', 400, 'Invalid login credentials');
  END IF;
  IF v_user.email_confirmed_at IS NULL THEN
    RETURN auth.gw_refusal('email_not_confirmed', 400, 'Email not confirmed');
  END IF;
  IF v_user.banned_until IS NOT NULL AND v_user.banned_until > now() THEN
    RETURN auth.gw_refusal('user_banned', 400, 'User is banned');
  END IF;
  SELECT s.session_id, s.refresh_token INTO v_session, v_refresh FROM auth.gw_create_session(v_user.id, 'password') s;
  RETURN auth.gw_session_answer(v_user.id, v_session, v_refresh);
END
$$;

-- Rotates a refresh token. A token presented twice means it leaked: its whole session ends.
CREATE FUNCTION auth.gw_refresh(p_token text, p_limit integer, p_window integer) RETURNS jsonb
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_row auth.refresh_tokens;
  v_session auth.sessions;
  v_user auth.users;
  v_next text;
BEGIN
  IF p_token IS NULL OR length(p_token) > 200 THEN
    RETURN auth.gw_refusal('refresh_token_not_found', 400, 'Invalid Refresh Token: Refresh Token Not Found');
  END IF;
  SELECT * INTO v_row FROM auth.refresh_tokens WHERE token_hash = auth.gw_hash(p_token) FOR UPDATE;
  IF v_row.session_id IS NULL THEN
    RETURN auth.gw_refusal('refresh_token_not_found', 400, 'Invalid Refresh Token: Refresh Token Not Found');
  END IF;
  IF NOT auth.gw_rate_hit('refresh:' || v_row.session_id, p_limit, p_window) THEN
    RETURN auth.gw_refusal('over_request_rate_limit', 429, 'Request rate limit reached');
  END IF;
  SELECT * INTO v_session FROM auth.sessions WHERE id = v_row.session_id FOR UPDATE;
  IF v_session.revoked_at IS NOT NULL THEN
    RETURN auth.gw_refusal('session_not_found', 400, 'Session from session_id claim in JWT does not exist');
  END IF;
  IF v_row.used_at IS NOT NULL THEN
    UPDATE auth.sessions SET revoked_at = now() WHERE id = v_session.id;
    RETURN auth.gw_refusal('refresh_token_already_used', 400, 'Invalid Refresh Token: Already Used');
  END IF;
  SELECT * INTO v_user FROM auth.users WHERE id = v_session.user_id;
  IF v_user.banned_until IS NOT NULL AND v_user.banned_until > now() THEN
    RETURN auth.gw_refusal('user_banned', 400, 'User is banned');
  END IF;
  UPDATE auth.refresh_tokens SET used_at = now() WHERE token_hash = v_row.token_hash;
  v_next := encode(public.gen_random_bytes(32), 'hex');
  INSERT INTO auth.refresh_tokens (token_hash, session_id) VALUES (auth.gw_hash(v_next), v_session.id);
  UPDATE auth.sessions SET refreshed_at = now() WHERE id = v_session.id;
  RETURN auth.gw_session_answer(v_user.id, v_session.id, v_next);
END
$$;

-- The user behind a live session, or why there is none.
CREATE FUNCTION auth.gw_session_user(p_user uuid, p_session uuid) RETURNS jsonb
LANGUAGE plpgsql STABLE
SET search_path = ''
AS $$
DECLARE
  v_user auth.users;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM auth.sessions WHERE id = p_session AND user_id = p_user AND revoked_at IS NULL) THEN
    RETURN auth.gw_refusal('session_not_found', 403, 'Session from session_id claim in JWT does not exist');
  END IF;
  SELECT * INTO v_user FROM auth.users WHERE id = p_user;
  IF v_user.id IS NULL THEN
    RETURN auth.gw_refusal('user_not_found', 403, 'User from sub claim in JWT does not exist');
  END IF;
  IF v_user.banned_until IS NOT NULL AND v_user.banned_until > now() THEN
    RETURN auth.gw_refusal('user_banned', 403, 'User is banned');
  END IF;
  RETURN jsonb_build_object('user', auth.gw_user_json(v_user));
END
$$;

-- "local" ends this session, "others" every other one of the user, "global" all of them.
CREATE FUNCTION auth.gw_logout(p_user uuid, p_session uuid, p_scope text) RETURNS void
LANGUAGE sql
SET search_path = ''
AS $$
  UPDATE auth.sessions SET revoked_at = now()
  WHERE user_id = p_user AND revoked_at IS NULL
    AND CASE p_scope WHEN 'local' THEN id = p_session WHEN 'others' THEN id <> p_session ELSE true END
$$;

-- Mails a fresh code to `p_address`; earlier unused codes of the same kind stop counting.
CREATE FUNCTION auth.gw_issue_code(p_user uuid, p_kind text, p_address text, p_digits integer, p_lifetime integer)
RETURNS jsonb
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_code text := auth.gw_code(p_digits);
BEGIN
  UPDATE auth.one_time_codes SET used_at = now() WHERE user_id = p_user AND kind = p_kind AND used_at IS NULL;
  INSERT INTO auth.one_time_codes (user_id, kind, address, code_hash, expires_at)
  VALUES (p_user, p_kind, p_address, auth.gw_hash(p_user::text || ':' || v_code), now() + make_interval(secs => p_lifetime));
  RETURN jsonb_build_object('to', p_address, 'kind', p_kind, 'code', v_code);
END
$$;

CREATE FUNCTION auth.gw_reauthenticate(p_user uuid, p_session uuid, p_limit integer, p_window integer, p_lifetime integer)
RETURNS jsonb
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_check jsonb := auth.gw_session_user(p_user, p_session);
BEGIN
  IF v_check ? 'error' THEN
    RETURN v_check;
  END IF;
  IF NOT auth.gw_rate_hit('mail:' || p_user, p_limit, p_window) THEN
    RETURN auth.gw_refusal('over_email_send_rate_limit', 429, 'Email rate limit exceeded');
  END IF;
  RETURN jsonb_build_object('mails', jsonb_build_array(
    auth.gw_issue_code(p_user, 'reauthentication', v_check #>> '{user,email}', 6, p_lifetime)));
END
$$;

-- Takes one live code of `p_kind` for `p_user`; a wrong one leaves everything as it was.
CREATE FUNCTION auth.gw_take_code(p_user uuid, p_kind text, p_code text) RETURNS boolean
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_id bigint;
BEGIN
  SELECT id INTO v_id FROM auth.one_time_codes
  WHERE user_id = p_user AND kind = p_kind AND used_at IS NULL AND expires_at > now()
    AND code_hash = auth.gw_hash(p_user::text || ':' || coalesce(p_code, ''))
  FOR UPDATE;
  IF v_id IS NULL THEN
    RETURN false;
  END IF;
  UPDATE auth.one_time_codes SET used_at = now() WHERE id = v_id;
  RETURN true;
END
$$;

-- PUT /user. `p_body` is the client's JSON object; `p_avatar_prefix` is the only address an avatar
-- may have ("{project}/storage/v1/object/public/profile-images/").
CREATE FUNCTION auth.gw_update_user(p_user uuid, p_session uuid, p_body jsonb, p_avatar_prefix text,
                                    p_reauth_window integer, p_code_lifetime integer, p_limit integer,
                                    p_window integer)
RETURNS jsonb
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_check jsonb := auth.gw_session_user(p_user, p_session);
  v_user auth.users;
  v_session auth.sessions;
  v_mails jsonb := '[]'::jsonb;
  v_email text;
  v_password text;
  v_data jsonb;
  v_key text;
  v_folder text := p_user::text || '/avatar.';
BEGIN
  IF v_check ? 'error' THEN
    RETURN v_check;
  END IF;
  IF jsonb_typeof(p_body) <> 'object' THEN
    RETURN auth.gw_refusal('validation_failed', 400, 'Request body must be an object');
  END IF;
  SELECT * INTO v_user FROM auth.users WHERE id = p_user FOR UPDATE;
  SELECT * INTO v_session FROM auth.sessions WHERE id = p_session;

  -- Metadata: the two avatar keys only, naming the caller's own picture.
  IF p_body ? 'data' AND jsonb_typeof(p_body -> 'data') <> 'null' THEN
    v_data := p_body -> 'data';
    IF jsonb_typeof(v_data) <> 'object' THEN
      RETURN auth.gw_refusal('validation_failed', 400, 'User data must be an object');
    END IF;
    FOR v_key IN SELECT jsonb_object_keys(v_data) LOOP
      IF v_key NOT IN ('avatar_url', 'avatar_path') THEN
        RETURN auth.gw_refusal('validation_failed', 400, 'Only avatar_url and avatar_path may be changed');
      END IF;
    END LOOP;
    IF v_data ? 'avatar_path' AND jsonb_typeof(v_data -> 'avatar_path') <> 'null' AND
       (jsonb_typeof(v_data -> 'avatar_path') <> 'string' OR
        (v_data ->> 'avatar_path') !~ ('^' || v_folder || '(jpg|png|webp)$')) THEN
      RETURN auth.gw_refusal('validation_failed', 400, 'avatar_path must name your own picture');
    END IF;
    IF v_data ? 'avatar_url' AND jsonb_typeof(v_data -> 'avatar_url') <> 'null' AND
       (jsonb_typeof(v_data -> 'avatar_url') <> 'string' OR length(v_data ->> 'avatar_url') > 1024 OR
        left(v_data ->> 'avatar_url', length(p_avatar_prefix || v_folder)) <> p_avatar_prefix || v_folder OR
        substr(v_data ->> 'avatar_url', length(p_avatar_prefix || v_folder) + 1) !~ '^(jpg|png|webp)(\?v=[0-9]{1,20})?$') THEN
      RETURN auth.gw_refusal('validation_failed', 400, 'avatar_url must be your own picture''s public address');
    END IF;
  END IF;

  -- Password: the current one always, and a reauthentication code once the sign-in is old.
  IF p_body ? 'password' AND jsonb_typeof(p_body -> 'password') <> 'null' THEN
    v_password := p_body ->> 'password';
    IF jsonb_typeof(p_body -> 'password') <> 'string' OR length(v_password) < 8 OR length(v_password) > 512 THEN
      RETURN auth.gw_refusal('weak_password', 422, 'Password should be 8 to 512 characters');
    END IF;
    IF jsonb_typeof(p_body -> 'current_password') IS DISTINCT FROM 'string' OR length(p_body ->> 'current_password') > 512 OR
       public.crypt(p_body ->> 'current_password', v_user.encrypted_password) <> v_user.encrypted_password THEN
      RETURN auth.gw_refusal('invalid_credentials', 400, 'Current password required or incorrect');
    END IF;
    IF v_session.created_at < now() - make_interval(secs => p_reauth_window) THEN
      IF jsonb_typeof(p_body -> 'nonce') IS DISTINCT FROM 'string' OR p_body ->> 'nonce' = '' THEN
        RETURN auth.gw_refusal('reauthentication_needed', 400, 'Password update requires reauthentication');
      END IF;
      IF NOT auth.gw_take_code(p_user, 'reauthentication', p_body ->> 'nonce') THEN
        RETURN auth.gw_refusal('reauthentication_not_valid', 400, 'Verification code not valid');
      END IF;
    END IF;
  END IF;

  -- E-mail: both inboxes must confirm before the address moves.
  IF p_body ? 'email' AND jsonb_typeof(p_body -> 'email') <> 'null' THEN
    v_email := lower(btrim(p_body ->> 'email'));
    IF jsonb_typeof(p_body -> 'email') <> 'string' OR length(v_email) > 254 OR
       v_email !~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' THEN
      RETURN auth.gw_refusal('validation_failed', 400, 'Unable to validate email address: invalid format');
    END IF;
    IF v_email = v_user.email THEN
      v_email := NULL;
    ELSIF EXISTS (SELECT 1 FROM auth.users WHERE email = v_email) THEN
      RETURN auth.gw_refusal('email_exists', 422, 'A user with this email address has already been registered');
    ELSIF NOT auth.gw_rate_hit('mail:' || p_user, p_limit, p_window) THEN
      RETURN auth.gw_refusal('over_email_send_rate_limit', 429, 'Email rate limit exceeded');
    END IF;
  END IF;

  IF v_password IS NOT NULL THEN
    UPDATE auth.users SET encrypted_password = public.crypt(v_password, public.gen_salt('bf', 10)), updated_at = now()
    WHERE id = p_user;
  END IF;
  IF v_data IS NOT NULL THEN
    UPDATE auth.users SET raw_user_meta_data = raw_user_meta_data || v_data, updated_at = now() WHERE id = p_user;
  END IF;
  IF v_email IS NOT NULL THEN
    UPDATE auth.users SET new_email = v_email, updated_at = now() WHERE id = p_user;
    v_mails := jsonb_build_array(
      auth.gw_issue_code(p_user, 'email_change_new', v_email, 8, p_code_lifetime),
      auth.gw_issue_code(p_user, 'email_change_current', v_user.email, 8, p_code_lifetime));
  END IF;
  SELECT * INTO v_user FROM auth.users WHERE id = p_user;
  RETURN jsonb_build_object('user', auth.gw_user_json(v_user), 'mails', v_mails);
END
$$;

-- POST /verify for email_change: the code from either inbox; the address moves once both came.
CREATE FUNCTION auth.gw_verify_email_change(p_email text, p_code text) RETURNS jsonb
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_email text := lower(btrim(coalesce(p_email, '')));
  v_user auth.users;
  v_kind text;
BEGIN
  IF coalesce(p_code, '') !~ '^[0-9]{6,8}$' THEN
    RETURN auth.gw_refusal('otp_expired', 403, 'Token has expired or is invalid');
  END IF;
  SELECT * INTO v_user FROM auth.users WHERE new_email = v_email FOR UPDATE;
  IF v_user.id IS NOT NULL THEN
    v_kind := 'email_change_new';
  ELSE
    SELECT * INTO v_user FROM auth.users WHERE email = v_email AND new_email IS NOT NULL FOR UPDATE;
    v_kind := 'email_change_current';
  END IF;
  IF v_user.id IS NULL OR NOT auth.gw_take_code(v_user.id, v_kind, p_code) THEN
    RETURN auth.gw_refusal('otp_expired', 403, 'Token has expired or is invalid');
  END IF;
  IF EXISTS (SELECT 1 FROM auth.one_time_codes WHERE user_id = v_user.id AND used_at IS NULL AND expires_at > now()
             AND kind IN ('email_change_new', 'email_change_current')) THEN
    RETURN jsonb_build_object('msg', 'Confirmation link accepted. Please proceed to confirm link sent to the other email',
                              'code', 200);
  END IF;
  IF EXISTS (SELECT 1 FROM auth.users WHERE email = v_user.new_email) THEN
    RETURN auth.gw_refusal('email_exists', 422, 'A user with this email address has already been registered');
  END IF;
  UPDATE auth.users SET email = new_email, new_email = NULL, email_confirmed_at = now(), updated_at = now()
  WHERE id = v_user.id RETURNING * INTO v_user;
  RETURN jsonb_build_object('user', auth.gw_user_json(v_user));
END
$$;

-- Raised by the gateway when a precondition of the same transaction fails.
CREATE FUNCTION auth.gw_require(p_ok boolean, p_what text) RETURNS boolean
LANGUAGE plpgsql
AS $$
BEGIN
  IF p_ok IS NOT TRUE THEN
    RAISE EXCEPTION USING ERRCODE = 'OG403', MESSAGE = p_what;
  END IF;
  RETURN true;
END
$$;

REVOKE ALL ON ALL FUNCTIONS IN SCHEMA auth FROM PUBLIC;
GRANT EXECUTE ON FUNCTION auth.jwt(), auth.uid(), auth.role() TO anon, authenticated, service_role;
GRANT EXECUTE ON FUNCTION auth.gw_require(boolean, text) TO anon, authenticated, service_role;
GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA auth TO service_role;

REVOKE ALL ON ALL TABLES IN SCHEMA auth FROM PUBLIC;
GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA auth TO service_role;

-- A change of any definition tells the gateways to read the procedures again.
CREATE FUNCTION auth.gw_notify_schema_change() RETURNS event_trigger
LANGUAGE plpgsql
AS $$ BEGIN PERFORM pg_notify('pgrst', 'reload schema'); END $$;
CREATE EVENT TRIGGER gw_schema_change ON ddl_command_end EXECUTE FUNCTION auth.gw_notify_schema_change();
CREATE EVENT TRIGGER gw_schema_drop ON sql_drop EXECUTE FUNCTION auth.gw_notify_schema_change();

-- A table request that asked for one object: anything but exactly one row fails the transaction, so
-- a write that reached another number of rows is rolled back with it.
CREATE FUNCTION auth.gw_one_row(p_rows json) RETURNS text
LANGUAGE plpgsql IMMUTABLE
SET search_path = ''
AS $$
BEGIN
  IF json_array_length(p_rows) <> 1 THEN
    RAISE EXCEPTION USING ERRCODE = 'PT406', MESSAGE = 'JSON object requested, multiple (or no) rows returned',
      DETAIL = 'The result contains ' || json_array_length(p_rows) || ' rows';
  END IF;
  RETURN (p_rows -> 0)::text;
END
$$;
GRANT EXECUTE ON FUNCTION auth.gw_one_row(json) TO anon, authenticated, service_role;
