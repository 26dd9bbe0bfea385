# bash completion for varudara-cli                           -*- shell-script -*-

_varudara_cli() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local commands="config folders rebuild search show skipped stats stop terms update watch"
  local global_options="--home --log --help"

  # The command is the first word after the global options; --home takes a value.
  local i command="" home=()
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --home)
        ((i++))
        home=(--home "${words[i]}")
        ;;
      --home=*) home=("${words[i]}") ;;
      -*) ;;
      *)
        command=${words[i]}
        break
        ;;
    esac
  done

  _varudara_cli_dirs() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$cur"))
  }
  _varudara_cli_words() {
    COMPREPLY=($(compgen -W "$1" -- "$cur"))
  }

  if [ -z "$command" ]; then
    case $prev in
      --home)
        _varudara_cli_dirs
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
      _varudara_cli_words "$global_options"
    else
      _varudara_cli_words "$commands"
    fi
    return
  fi

  case $command in
    folders)
      local action="" j
      for ((j = i + 1; j < cword; j++)); do
        case ${words[j]} in add | remove)
          action=${words[j]}
          break
          ;;
        esac
      done
      case $action in
        "") _varudara_cli_words "add remove --help" ;;
        add) _varudara_cli_dirs ;;
        remove)
          # The folders indexed now, as the tool lists them.
          local IFS=$'\n'
          COMPREPLY=($(compgen -W "$(varudara-cli "${home[@]}" folders 2>/dev/null)" -- "$cur"))
          ;;
      esac
      ;;
    search)
      case $prev in
        --category)
          _varudara_cli_words "1 2 3 4 5 6 7 8 9"
          return
          ;;
        --size)
          _varudara_cli_words "1 2 3 4 5 6"
          return
          ;;
        --importance)
          _varudara_cli_words "high normal low"
          return
          ;;
        --sort)
          _varudara_cli_words "weight date"
          return
          ;;
        --folder | --in-folder)
          _varudara_cli_dirs
          return
          ;;
        --name | --format | --from | --to | --subject | --sender | --recipient | --artist | \
          --album | --genre | --title | --contact-name | --company | --limit)
          return
          ;;
      esac
      if [[ $cur == -* ]]; then
        _varudara_cli_words "--category --name --folder --in-folder --size --format --from --to
          --subject --sender --recipient --importance --artist --album --genre --title
          --contact-name --company --sort --limit --citations --json --help"
      fi
      ;;
    show | stats)
      [[ $cur == -* ]] && _varudara_cli_words "--json --help"
      ;;
    skipped)
      # After --retry come the paths of listed files.
      local retry=""
      for ((i = i + 1; i < cword; i++)); do [ "${words[i]}" = "--retry" ] && retry=1; done
      if [ -n "$retry" ]; then
        local IFS=$'\n'
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
      elif [[ $cur == -* ]]; then
        _varudara_cli_words "--json --retry --help"
      fi
      ;;
    terms)
      if [ "$prev" = "--kind" ]; then
        _varudara_cli_words "$(seq 0 18)"
      elif [[ $cur == -* ]]; then
        _varudara_cli_words "--kind --help"
      fi
      ;;
    *)
      [[ $cur == -* ]] && _varudara_cli_words "--help"
      ;;
  esac
} &&
  complete -F _varudara_cli varudara-cli

# ex: filetype=sh
